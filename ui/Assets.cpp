#include "ui/Assets.h"

#include "platform/Paths.h"

namespace Assets {

QString path(const QString& relative)
{
    return QString::fromStdString(platform::joinPath(platform::assetDirectory(), relative.toStdString()));
}

QIcon windowIcon()
{
    return QIcon(path(QStringLiteral("media/16x16/app.png")));
}

} // namespace Assets
