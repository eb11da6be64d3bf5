/*
 * Implements name-keyed action dispatch and the ownership rules between view controllers, their
 * views and window controllers. A ViewController deletes its view when it dies. A
 * WindowController, when it dies, first detaches its content view if that view is still in its
 * window, so the view survives with its own controller. It then hides the window and schedules its
 * deletion.
 */
#include "platform/ui/controller.h"
#include "platform/ui/window.h"

#include <QMainWindow>

namespace veloran::ui {

void Responder::registerAction(const QString& name, ActionHandler handler)
{
    // Replaces any handler already under that name.
    m_actions.insert(name, std::move(handler));
}

bool Responder::respondsToAction(const QString& name) const
{
    return m_actions.contains(name);
}

bool Responder::performAction(const QString& name, QObject* sender)
{
    const auto it = m_actions.constFind(name);
    if (it == m_actions.constEnd())
        return false;
    // A copy: the handler may register actions or free what holds it.
    const ActionHandler handler = it.value();
    handler(sender);
    return true;
}

ViewController::~ViewController()
{
    // The QPointer is null if the view was destroyed elsewhere; deleting null does nothing.
    delete m_view.data();
}

Window* ViewController::window() const
{
    // Null when the view now lies in a window other than the one the storyboard put it in.
    if (!m_view || !m_placedIn || m_view->window() != m_placedIn.data())
        return nullptr;
    return Window::of(m_placedIn);
}

QWidget* ViewController::namedView(const QString& name) const
{
    if (!m_view)
        return nullptr;
    // The view itself matches before its descendants are searched.
    if (m_view->objectName() == name)
        return m_view;
    return m_view->findChild<QWidget*>(name);
}

WindowController::WindowController()
{
    registerAction(QStringLiteral("performClose:"), [this](QObject*) {
        if (Window* w = window())
            w->close();
    });
}

WindowController::~WindowController()
{
    // The content view stays with its controller, which may live on.
    if (m_content && m_content->m_view && m_window && m_content->m_view->window() == m_window.data()) {
        QWidget* view = m_content->m_view;
        // Taken back from the QMainWindow, then unparented, so the window's deletion does not take
        // the view with it.
        if (auto* main = qobject_cast<QMainWindow*>(m_window.data()); main && main->centralWidget() == view)
            main->takeCentralWidget();
        view->setParent(nullptr);
        m_content->m_placedIn = nullptr;
    }
    m_content.reset();
    if (m_window) {
        m_window->hide();
        m_window->deleteLater();
    }
}

Window* WindowController::window() const
{
    return m_window ? Window::of(m_window) : nullptr;
}

} // namespace veloran::ui
