/*
 * Draws the two clickable widgets, a picture button bound to an action and a text label that acts
 * like a menu entry. The action holds the button's state: its changed signal leads to
 * FollowAction, which copies that state and repaints, and a click goes back to the action as a
 * trigger. Both widgets choose their look while painting, from underMouse().
 */
#include "app/PictureButton.h"

#include <QAction>
#include <QMouseEvent>
#include <QPainter>

namespace vidmorph {

TPictureButton::TPictureButton(QAction* action, QPixmap normal, QPixmap hover, QPixmap disabled, QWidget* parent)
    : QAbstractButton(parent)
    , Action(action)
    , Normal(std::move(normal))
    , Hover(std::move(hover))
    , Disabled(std::move(disabled))
{
    setCursor(Qt::PointingHandCursor);
    // sizeHint() reads Normal, so this has to come after the members are initialised.
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, Action, &QAction::trigger);
    connect(Action, &QAction::changed, this, &TPictureButton::FollowAction);
    // The signal reports later changes only; this call takes over the state the action has now.
    FollowAction();
}

void TPictureButton::FollowAction()
{
    setEnabled(Action->isEnabled());
    setToolTip(Action->toolTip());
    setAccessibleName(Action->text());
    update();
}

void TPictureButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Disabled is tested first, so a disabled button under the mouse does not light up.
    const QPixmap& picture = !isEnabled() ? Disabled : underMouse() ? Hover : Normal;
    p.drawPixmap(rect(), picture);
    // The pictures carry no focus look of their own: without this frame a
    // Tab lands on a button nobody can see, and Space presses it.
    if (hasFocus()) {
        QPen pen(palette().color(QPalette::Highlight), 2, Qt::DotLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its path; moving the path in by 1 keeps the outer half
        // from being cut off at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}

void TPictureButton::enterEvent(QEnterEvent* event)
{
    update();
    QAbstractButton::enterEvent(event);
}

void TPictureButton::leaveEvent(QEvent* event)
{
    update();
    QAbstractButton::leaveEvent(event);
}

TMenuLabel::TMenuLabel(const QString& caption, QWidget* parent)
    : QWidget(parent)
    , Text(caption)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

QSize TMenuLabel::sizeHint() const
{
    return fontMetrics().size(Qt::TextSingleLine, Text) + QSize(8, 4);
}

void TMenuLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(underMouse() ? QColor(0x1f, 0x78, 0xc8) : QColor(0x60, 0x60, 0x60));
    p.drawText(rect(), Qt::AlignCenter, Text);
}

void TMenuLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go outside the label cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace vidmorph
