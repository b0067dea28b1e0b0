#pragma once

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

// A label that acts as a button: hand pointer, and clicked() when the left button is
// released over it. It keeps the press and the release to itself, so a click label inside
// another (a menu entry's text and picture inside the entry) runs one command, not two.
// One that takes the focus (a menu entry, reached by Tab) clicks on Enter and Space too.
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    explicit TClickLabel(QWidget *parent = nullptr) : QLabel(parent) {
        setCursor(Qt::PointingHandCursor);
    }

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void keyPressEvent(QKeyEvent *event) override {
        const int key = event->key();
        if (focusPolicy() != Qt::NoFocus &&
            (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
            event->accept();
            emit clicked();
            return;
        }
        QLabel::keyPressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        event->accept();
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            emit clicked();
    }
};
