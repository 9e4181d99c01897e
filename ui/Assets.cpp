#include "ui/Assets.h"

#include "platform/Paths.h"

#include <QFileInfo>

namespace Assets {

QString path(const QString& relative)
{
    // A portable data directory (VELMORA_HOME) may hold its own copy; what it lacks comes
    // with the program.
    const QString own = QString::fromStdString(platform::joinPath(platform::assetDirectory(), relative.toStdString()));
    if (QFileInfo::exists(own))
        return own;
    return QString::fromStdString(platform::joinPath(platform::programAssetDirectory(), relative.toStdString()));
}

QIcon windowIcon()
{
    return QIcon(path(QStringLiteral("media/16x16/app.png")));
}

} // namespace Assets
