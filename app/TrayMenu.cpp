#include "app/TrayMenu.h"

#include <QAction>

TrayMenu::TrayMenu(QWidget* parent)
    : QMenu(parent)
{
    m_close = new QAction(QStringLiteral("Close"), this);
    m_help = new QAction(QStringLiteral("Help"), this);
    m_settings = new QAction(QStringLiteral("Settings"), this);
    m_close->setData(static_cast<int>(CloseItem));
    m_help->setData(static_cast<int>(HelpItem));
    m_settings->setData(static_cast<int>(SettingsItem));

    addAction(m_help);
    addAction(m_settings);
    addSeparator();
    addAction(m_close);
}

TrayMenu::~TrayMenu() = default;
