#pragma once

#include <QString>

// The application style sheet "blue.css", read from the asset directory.
namespace StyleSheet {

// Full path of blue.css.
QString path();

// The file's content decoded as UTF-8; empty when it is missing or unreadable.
QString read();

// Reads blue.css and sets it as the application style sheet. A missing or unreadable
// file leaves the program without a style sheet rather than stopping it.
void apply();

} // namespace StyleSheet
