#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace veloran::ui {

class Window;
class Storyboard;

// Something that controls' actions can be sent to: a handler per action name
// ("允许缓存:"), given the control that sent it.
class Responder {
public:
    using ActionHandler = std::function<void(QObject* sender)>;

    virtual ~Responder() = default;
    void registerAction(const QString& name, ActionHandler handler);
    bool respondsToAction(const QString& name) const;
    // Runs the handler; false when none is registered under `name`.
    bool performAction(const QString& name, QObject* sender);

private:
    QHash<QString, ActionHandler> m_actions;
};

// The controller of a view loaded from a storyboard scene. It owns its view:
// the view outlives the window it was shown in for as long as the controller
// lives.
class ViewController : public Responder, public std::enable_shared_from_this<ViewController> {
public:
    ViewController() = default;
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // Runs once, after the view and its outlets are loaded and before the
    // view is put into its window.
    virtual void viewDidLoad() {}

    QWidget* view() const { return m_view; }
    // The window the view lies in at this moment, or null.
    Window* window() const;

    // The view named `name` in this controller's view, if it has type T.
    template <class T> T* outlet(const QString& name) const { return dynamic_cast<T*>(namedView(name)); }

protected:
    // Declares an outlet: the storyboard sets `*slot` to the view of that
    // name when it loads the scene (and complains when it finds none).
    template <class T> void bindOutlet(const QString& name, T** slot)
    {
        m_outlets.push_back({name, [slot](QWidget* view) {
                                 *slot = dynamic_cast<T*>(view);
                                 return *slot != nullptr;
                             }});
    }

private:
    friend class Storyboard;
    friend class WindowController;
    struct OutletBinding {
        QString name;
        std::function<bool(QWidget*)> connect;
    };
    QWidget* namedView(const QString& name) const;

    QPointer<QWidget> m_view;
    QPointer<QWidget> m_placedIn; // the window the storyboard put the view in
    std::vector<OutletBinding> m_outlets;
};

// The controller of a window scene: owns the window and its content
// controller. A shown window keeps its controller alive until it closes; the
// window goes with the controller.
class WindowController : public Responder, public std::enable_shared_from_this<WindowController> {
public:
    // Answers the standard action "performClose:" by closing its window.
    WindowController();
    ~WindowController() override;
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    // Runs once, after the window is loaded with its content in place.
    virtual void windowDidLoad() {}

    Window* window() const;
    const std::shared_ptr<ViewController>& contentViewController() const { return m_content; }
    // The scene identifier it was made from.
    const QString& identifier() const { return m_identifier; }

private:
    friend class Storyboard;
    QPointer<QWidget> m_window;
    std::shared_ptr<ViewController> m_content;
    QString m_identifier;
};

} // namespace veloran::ui
