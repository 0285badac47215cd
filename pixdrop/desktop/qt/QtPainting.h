#pragma once

// Lines, shapes and text for every canvas of the program, painted with QPainter. Needs a
// QGuiApplication for text.

namespace px {

void InstallQtPaintBackend();

}  // namespace px
