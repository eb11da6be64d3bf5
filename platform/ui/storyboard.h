#pragma once

#include "platform/ui/controller.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace veloran::ui {

// A storyboard: a folder "<name>.storyboard" of Qt Designer scenes, one
// "<identifier>.ui" per window scene, loaded at run time with QUiLoader.
//
// A scene's top-level widget is a QMainWindow; its central widget is the
// content view. Dynamic properties name what the storyboard makes:
//   on the QMainWindow:  windowController = class name (else a plain
//                        WindowController); initialController = true on the
//                        storyboard's initial scene
//   on the central widget: viewController = class name (else a plain
//                        ViewController)
//   on a button or a menu action: action = "允许缓存:" (sent to the content
//                        view controller, then to the window controller), or
//                        segue = scene identifier (shows that scene's window)
//   on any view:         alphaValue = its initial alpha
// A central widget whose minimum and maximum sizes are equal makes a window
// of fixed size.
// View classes that the scene names and nobody registered are made as the
// class they extend (the scene's <customwidgets>).
class Storyboard {
public:
    using WindowControllerFactory = std::function<std::shared_ptr<WindowController>()>;
    using ViewControllerFactory = std::function<std::shared_ptr<ViewController>()>;
    using ViewFactory = std::function<QWidget*(QWidget* parent)>;

    // "<name>.storyboard" in the main bundle's resources.
    static Storyboard named(const QString& name);
    static Storyboard atPath(const QString& folder);

    const QString& path() const { return m_path; }
    QStringList identifiers() const;
    QString initialIdentifier() const;

    // Null when the scene is missing or broken (a warning says why).
    std::shared_ptr<WindowController> instantiateInitialController() const;
    std::shared_ptr<WindowController> instantiateController(const QString& identifier) const;

    // Class name -> factory, process-wide; a later registration replaces an
    // earlier one.
    static void registerWindowControllerClass(const QString& className, WindowControllerFactory factory);
    static void registerViewControllerClass(const QString& className, ViewControllerFactory factory);
    static void registerViewClass(const QString& className, ViewFactory factory);

private:
    explicit Storyboard(QString path) : m_path(std::move(path)) {}
    QString m_path;
};

} // namespace veloran::ui
