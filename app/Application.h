#pragma once
// The application object: routes exceptions that escape an event handler to
// one handler instead of ending the program, so the window stays usable.
#include <QApplication>
#include <exception>
#include <functional>

namespace vidmorph {

class TApplication : public QApplication {
public:
    using QApplication::QApplication;

    std::function<void(const std::exception& error)> OnException;

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace vidmorph
