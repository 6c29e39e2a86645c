#pragma once
// A button that shows only pictures: normal, under the mouse, and disabled.
// It follows an action: enabled with it, shows its hint, triggers it.
#include <QAbstractButton>
#include <QPixmap>

class QAction;

namespace vidmorph {

class TPictureButton : public QAbstractButton {
    Q_OBJECT
public:
    TPictureButton(QAction* action, QPixmap normal, QPixmap hover, QPixmap disabled, QWidget* parent);

    QSize sizeHint() const override { return Normal.size() / Normal.devicePixelRatio(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void FollowAction();

    QAction* Action;
    QPixmap Normal;
    QPixmap Hover;
    QPixmap Disabled;
};

// A grey text label with a hand cursor that acts as an entry of a menu bar.
class TMenuLabel : public QWidget {
    Q_OBJECT
public:
    TMenuLabel(const QString& caption, QWidget* parent);
    QString Caption() const { return Text; }
    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString Text;
};

} // namespace vidmorph
