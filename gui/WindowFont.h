#pragma once
// The windows' font: Segoe UI at a pixel height, so sizes do not follow the screen's DPI setting;
// where Segoe UI is missing the system's sans-serif takes its place.

#include <QFont>

namespace cb5 {

inline QFont SegoeUiFont(int pixels) {
    QFont font;
    font.setFamilies({"Segoe UI"});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    return font;
}

} // namespace cb5
