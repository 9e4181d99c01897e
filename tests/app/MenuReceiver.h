#pragma once

#include "app/TrayMenu.h"

#include <QObject>

#include <vector>

// Receives a menu choice through the slot signature the controller connects to.
class MenuReceiver : public QObject {
    Q_OBJECT

public slots:
    void MenuClicked(TrayMenu::MenuItem item) { items.push_back(item); }

public:
    std::vector<TrayMenu::MenuItem> items;
};
