/*
 * Paints the window's pictures in code with QPainter. ButtonPicture draws a disc in the colour
 * FaceColor picks and then lets DrawGlyph put the white symbol on it, both in coordinates from 0
 * to 1 that the painter scales to the button. HeaderPicture works in pixels, with fixed horizontal
 * offsets and heights in proportion to the strip.
 */
#include "app/Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace vidmorph {

namespace {

QColor FaceColor(TButtonLook look)
{
    switch (look) {
    case TButtonLook::Hover:
        return QColor(0x4f, 0xa8, 0xf0);
    case TButtonLook::Disabled:
        return QColor(0xb8, 0xbc, 0xc2);
    case TButtonLook::Normal:
        break;
    }
    return QColor(0x1f, 0x78, 0xc8);
}

// The symbol on a button, drawn in a unit square (0..1) scaled to the button.
void DrawGlyph(QPainter& p, TButtonGlyph glyph)
{
    // The pen width is a share of the button too: 0.11 at size 50 gives 5.5 pixels.
    const QPen pen(Qt::white, 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::white);
    switch (glyph) {
    case TButtonGlyph::Add:
        p.drawLine(QPointF(0.5, 0.3), QPointF(0.5, 0.7));
        p.drawLine(QPointF(0.3, 0.5), QPointF(0.7, 0.5));
        break;
    case TButtonGlyph::Remove:
        p.drawLine(QPointF(0.3, 0.5), QPointF(0.7, 0.5));
        break;
    case TButtonGlyph::Clear:
        p.drawLine(QPointF(0.34, 0.34), QPointF(0.66, 0.66));
        p.drawLine(QPointF(0.66, 0.34), QPointF(0.34, 0.66));
        break;
    case TButtonGlyph::Start:
    case TButtonGlyph::Resume: {
        QPainterPath triangle;
        triangle.moveTo(0.4, 0.3);
        triangle.lineTo(0.72, 0.5);
        triangle.lineTo(0.4, 0.7);
        triangle.closeSubpath();
        p.setPen(Qt::NoPen);
        p.drawPath(triangle);
        // Resume differs from Start by a bar that ends at 0.35, just left of the triangle's edge
        // at 0.4.
        if (glyph == TButtonGlyph::Resume)
            p.drawRect(QRectF(0.28, 0.3, 0.07, 0.4));
        break;
    }
    case TButtonGlyph::Stop:
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(0.34, 0.34, 0.32, 0.32));
        break;
    case TButtonGlyph::Pause:
        // With the pen left on, the outline would add 0.055 on each side and close the 0.1 gap
        // between the bars, which run from 0.34 to 0.45 and from 0.55 to 0.66.
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(0.34, 0.31, 0.11, 0.38));
        p.drawRect(QRectF(0.55, 0.31, 0.11, 0.38));
        break;
    }
}

} // namespace

QPixmap HeaderPicture(int width, int height, const QString& caption)
{
    QPixmap picture(width, height);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(0x2b, 0x6c, 0xb0));
    sky.setColorAt(1, QColor(0x12, 0x3a, 0x6b));
    p.fillRect(picture.rect(), sky);
    // A strip of film frames on the left, the product's name beside it.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 40));
    // The frames start at 14, 40 and 66; the last one ends at 88, clear of the caption at 104.
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(14 + i * 26, height * 0.22, 22, height * 0.56), 3, 3);
    QFont font = p.font();
    // Integer arithmetic: a height of 64 gives 25 pixels.
    font.setPixelSize(height * 2 / 5);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(104, 0, width - 160, height), Qt::AlignVCenter | Qt::AlignLeft, caption);
    return picture;
}

QPixmap ButtonPicture(TButtonGlyph glyph, TButtonLook look, int size)
{
    QPixmap picture(size, size);
    // A new QPixmap's content is undefined, so the corners outside the disc need clearing.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size, size);
    const QColor face = FaceColor(look);
    QRadialGradient shine(0.4, 0.3, 0.7);
    shine.setColorAt(0, face.lighter(140));
    shine.setColorAt(1, face);
    p.setPen(QPen(face.darker(130), 0.03));
    p.setBrush(shine);
    p.drawEllipse(QRectF(0.04, 0.04, 0.92, 0.92));
    // Comes last, as it paints over the disc and leaves its own pen and brush set.
    DrawGlyph(p, glyph);
    return picture;
}

} // namespace vidmorph
