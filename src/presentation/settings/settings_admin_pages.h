#pragma once

#include <QWidget>

#include <functional>

namespace morvex {

// Builds the pages of the settings' administration tabs. An empty factory leaves its tab on the
// placeholder; the settings pane owns the widget a factory returns.
struct UlvoAdminPageFactories {
    std::function<QWidget *(QWidget *parent)> users;
    std::function<QWidget *(QWidget *parent)> online;
    std::function<QWidget *(QWidget *parent)> server;
};

} // namespace morvex
