#pragma once
// The window's pictures, drawn once at start-up: the header strip and the
// three looks (normal, mouse-over, disabled) of each job command button.
#include <QPixmap>
#include <QString>

namespace vidmorph {

enum class TButtonGlyph { Add, Remove, Clear, Start, Stop, Pause, Resume };
enum class TButtonLook { Normal, Hover, Disabled };

QPixmap HeaderPicture(int width, int height, const QString& caption);
QPixmap ButtonPicture(TButtonGlyph glyph, TButtonLook look, int size);

} // namespace vidmorph
