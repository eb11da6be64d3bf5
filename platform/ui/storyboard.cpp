/*
 * Loads scenes from the Designer .ui files in a storyboard folder and wires them to controllers.
 * instantiateController parses each scene's XML twice: once for the <customwidgets> base classes
 * that SceneLoader falls back on, and once through QUiLoader to build the widget tree. It then
 * makes window and view controllers from process-wide factory tables named by dynamic properties,
 * connects outlets, binds buttons and menu actions to action dispatch or segues, applies initial
 * alpha, and runs viewDidLoad before windowDidLoad. Classes must be registered before a scene
 * naming them is loaded.
 */
#include "platform/ui/storyboard.h"
#include "platform/foundation/bundle.h"
#include "platform/ui/controls.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

#include <QAbstractButton>
#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLayout>
#include <QMainWindow>
#include <QUiLoader>
#include <QXmlStreamReader>

namespace veloran::ui {
namespace {

// Factory tables keyed by class name. The register functions fill them, and every scene load reads
// them. A function-local static exists from the first call, whatever the order of static
// initialisation.
struct Registry {
    QHash<QString, Storyboard::WindowControllerFactory> windowControllers;
    QHash<QString, Storyboard::ViewControllerFactory> viewControllers;
    QHash<QString, Storyboard::ViewFactory> views;
};

Registry& registry()
{
    static Registry r;
    return r;
}

// Widget classes made without any registration. A registered view factory of the same name wins,
// because createWidget checks the registry first.
QWidget* makeBuiltinView(const QString& className, QWidget* parent)
{
    if (className == QLatin1String("veloran::ui::TextField"))
        return new TextField(parent);
    if (className == QLatin1String("veloran::ui::Box"))
        return new Box(parent);
    if (className == QLatin1String("veloran::ui::Button"))
        return new Button(parent);
    if (className == QLatin1String("veloran::ui::ImageView"))
        return new ImageView(parent);
    if (className == QLatin1String("veloran::ui::VisualEffectView"))
        return new VisualEffectView(parent);
    return nullptr;
}

class SceneLoader final : public QUiLoader {
public:
    explicit SceneLoader(QHash<QString, QString> extends) : m_extends(std::move(extends)) {}

    // Tries the scene's class name, then each base class recorded in m_extends. At each step a
    // registered factory is preferred, then a built-in class. A class with neither and no recorded
    // base goes to QUiLoader, which makes Qt's standard widgets. The limit of 16 steps ends a
    // cyclic extends chain, after which QUiLoader gets the original name. Example: MyField extends
    // veloran::ui::TextField with nothing registered, so the second pass makes a TextField.
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override
    {
        QString cls = className;
        // Follow the chain of base classes up to one we can make.
        for (int depth = 0; depth < 16 && !cls.isEmpty(); ++depth) {
            QWidget* widget = nullptr;
            if (const auto it = registry().views.constFind(cls); it != registry().views.constEnd())
                widget = it.value()(parent);
            else
                widget = makeBuiltinView(cls, parent);
            if (!widget && !m_extends.contains(cls))
                return QUiLoader::createWidget(cls, parent, name);
            if (widget) {
                // Gives the made widget the object name the scene assigns it, as QUiLoader does
                // for widgets it makes itself.
                widget->setObjectName(name);
                return widget;
            }
            cls = m_extends.value(cls);
        }
        return QUiLoader::createWidget(className, parent, name);
    }

private:
    QHash<QString, QString> m_extends;
};

// The <customwidgets> of a scene: class -> the class it extends; and whether
// the scene is the initial one.
struct SceneHeader {
    QHash<QString, QString> extends;
};

// Pairs each <extends> with the most recent <class> text. An <extends> before any <class> is
// skipped, and a class listed twice keeps its last base.
SceneHeader readHeader(const QByteArray& xml)
{
    SceneHeader header;
    QXmlStreamReader reader(xml);
    QString cls;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("class"))
            cls = reader.readElementText();
        else if (reader.name() == QLatin1String("extends") && !cls.isEmpty())
            header.extends.insert(cls, reader.readElementText());
    }
    return header;
}

// Stops at the first nested <widget>, so a scene whose top level lacks the property reads as not
// initial. Only a <bool> inside a property named initialController counts, and its trimmed text
// must be exactly "true".
bool isInitialScene(const QByteArray& xml)
{
    // The top-level widget's own properties come before any child widget.
    QXmlStreamReader reader(xml);
    int widgetDepth = 0;
    QString property;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // The first <widget> is the top level (depth 1). A second start element means its
            // children have begun.
            if (reader.name() == QLatin1String("widget") && ++widgetDepth > 1)
                return false;
            if (reader.name() == QLatin1String("property") && widgetDepth == 1)
                property = reader.attributes().value(QLatin1String("name")).toString();
            else if (reader.name() == QLatin1String("bool") && property == QLatin1String("initialController"))
                return reader.readElementText().trimmed() == QLatin1String("true");
        } else if (reader.isEndElement() && reader.name() == QLatin1String("property")) {
            // Cleared at each property's end, so a <bool> outside any property cannot match.
            property.clear();
        }
    }
    return false;
}

// Makes the named controller through its registered factory. An empty name, a null factory or a
// factory returning null all give a plain Controller. Only an unregistered name warns.
template <class Controller, class Factory>
std::shared_ptr<Controller> make(const QHash<QString, Factory>& factories, const QString& className)
{
    if (!className.isEmpty()) {
        if (const auto it = factories.constFind(className); it != factories.constEnd()) {
            if (it.value())
                if (auto made = it.value()())
                    return made;
        } else {
            qWarning("storyboard: unknown class %s, using the plain controller", qPrintable(className));
        }
    }
    return std::make_shared<Controller>();
}

// Target of a segue. It loads the scene anew on every call, so each click builds a new window
// rather than raising an earlier one.
void showScene(const QString& storyboardPath, const QString& identifier)
{
    if (auto controller = Storyboard::atPath(storyboardPath).instantiateController(identifier))
        if (Window* window = controller->window())
            window->makeKeyAndOrderFront();
}

// Sends the control's action to the content controller, then to the window
// controller.
void sendAction(const std::weak_ptr<ViewController>& content, const std::weak_ptr<WindowController>& owner,
                const QString& action, QObject* sender)
{
    // Weak pointers let the handler outlive its controllers. A controller that is gone, or that
    // returns false, passes the action on.
    if (auto vc = content.lock(); vc && vc->performAction(action, sender))
        return;
    if (auto wc = owner.lock(); wc && wc->performAction(action, sender))
        return;
    qWarning("storyboard: nobody handles the action %s", qPrintable(action));
}

// Buttons fire on clicked and menu actions on triggered. A control with both properties sends its
// action and ignores segue. Handlers capture weak pointers and the path by value because they run
// long after this returns. The control itself is the connection context, so each connection goes
// away with its control.
void bindControls(QWidget* top, const std::shared_ptr<WindowController>& wc, const QString& storyboardPath)
{
    const std::weak_ptr<ViewController> content = wc->contentViewController();
    const std::weak_ptr<WindowController> owner = wc;
    auto handlerFor = [&](QObject* control) -> std::function<void()> {
        const QString action = control->property("action").toString();
        const QString segue = control->property("segue").toString();
        if (!action.isEmpty())
            return [content, owner, action, control] { sendAction(content, owner, action, control); };
        if (!segue.isEmpty())
            return [storyboardPath, segue] { showScene(storyboardPath, segue); };
        return nullptr;
    };
    for (QAbstractButton* button : top->findChildren<QAbstractButton*>())
        if (auto handler = handlerFor(button))
            QObject::connect(button, &QAbstractButton::clicked, button, handler);
    for (QAction* action : top->findChildren<QAction*>())
        if (auto handler = handlerFor(action))
            QObject::connect(action, &QAction::triggered, action, handler);
}

// Each descendant with an alphaValue property goes through setAlphaValue, so its model value,
// opacity effect and click pass-through agree from the start. findChildren does not return the
// top-level widget itself.
void applyInitialAlpha(QWidget* top)
{
    for (QWidget* view : top->findChildren<QWidget*>()) {
        const QVariant alpha = view->property("alphaValue");
        if (alpha.isValid())
            setAlphaValue(view, alpha.toDouble());
    }
}

} // namespace

Storyboard Storyboard::named(const QString& name)
{
    // Example: resources "/app/res" and the name "Main" give "/app/res/Main.storyboard".
    const QString resources = QString::fromStdString(foundation::Bundle::main().resourcePath());
    return Storyboard(resources + QLatin1Char('/') + name + QLatin1String(".storyboard"));
}

Storyboard Storyboard::atPath(const QString& folder)
{
    return Storyboard(folder);
}

QStringList Storyboard::identifiers() const
{
    QStringList ids;
    // Identifiers are the .ui file names sorted by name; chopped(3) drops the ".ui".
    for (const QString& file : QDir(m_path).entryList({QStringLiteral("*.ui")}, QDir::Files, QDir::Name))
        ids << file.chopped(3);
    return ids;
}

QString Storyboard::initialIdentifier() const
{
    // The first scene in name order that is marked initial wins. Unreadable files are skipped, and
    // when none is marked the result is empty.
    for (const QString& id : identifiers()) {
        QFile file(m_path + QLatin1Char('/') + id + QLatin1String(".ui"));
        if (file.open(QIODevice::ReadOnly) && isInitialScene(file.readAll()))
            return id;
    }
    return {};
}

std::shared_ptr<WindowController> Storyboard::instantiateInitialController() const
{
    const QString id = initialIdentifier();
    if (id.isEmpty()) {
        qWarning("storyboard %s: no initial scene", qPrintable(m_path));
        return nullptr;
    }
    return instantiateController(id);
}

std::shared_ptr<WindowController> Storyboard::instantiateController(const QString& identifier) const
{
    QFile file(m_path + QLatin1Char('/') + identifier + QLatin1String(".ui"));
    // Refusing a slash keeps an identifier to a file directly inside the storyboard folder.
    if (identifier.contains(QLatin1Char('/')) || !file.open(QIODevice::ReadOnly)) {
        qWarning("storyboard %s: no scene %s", qPrintable(m_path), qPrintable(identifier));
        return nullptr;
    }
    const QByteArray xml = file.readAll();
    // The bytes are read once. readHeader scans them for base classes, then a buffer feeds the
    // same bytes to the loader.
    SceneLoader loader(readHeader(xml).extends);
    // Relative paths in the scene, such as image files, resolve against the storyboard folder.
    loader.setWorkingDirectory(QDir(m_path));
    QBuffer buffer;
    buffer.setData(xml);
    buffer.open(QIODevice::ReadOnly);
    QWidget* top = loader.load(&buffer);
    auto* mainWindow = qobject_cast<QMainWindow*>(top);
    if (!mainWindow || !mainWindow->centralWidget()) {
        qWarning("storyboard %s: scene %s is not a main window with a central widget: %s", qPrintable(m_path),
                 qPrintable(identifier), qPrintable(loader.errorString()));
        // A failed load yields null, and deleting null does nothing. A widget that loaded but is
        // not a main window with a central widget is discarded here.
        delete top;
        return nullptr;
    }
    QWidget* content = mainWindow->centralWidget();
    // A content view of one fixed size makes a window of fixed size.
    if (content->minimumSize() == content->maximumSize() && mainWindow->layout()) {
        // SetFixedSize pins the window to its layout's size hint, and activate applies that now
        // rather than on the next layout pass.
        mainWindow->layout()->setSizeConstraint(QLayout::SetFixedSize);
        mainWindow->layout()->activate();
    }

    // Class names come from the dynamic properties on the main window and on the central widget. A
    // missing property gives an empty name and so a plain controller.
    auto wc = make<WindowController>(registry().windowControllers, top->property("windowController").toString());
    auto vc = make<ViewController>(registry().viewControllers, content->property("viewController").toString());
    wc->m_window = top;
    wc->m_identifier = identifier;
    wc->m_content = vc;
    vc->m_view = content;
    // Window::of makes the Window for this top-level widget on first use. makeKeyAndOrderFront
    // later reads the controller linked here to keep it alive while shown.
    Window::of(top)->setController(wc);

    // Outlets are connected once m_view is set and before viewDidLoad, so load code already sees
    // them. A missing view, or one of the wrong class, only warns.
    for (const auto& outlet : vc->m_outlets) {
        if (!outlet.connect(vc->namedView(outlet.name)))
            qWarning("storyboard %s: scene %s has no outlet %s of the expected class", qPrintable(m_path),
                     qPrintable(identifier), qPrintable(outlet.name));
    }
    bindControls(top, wc, m_path);
    applyInitialAlpha(top);

    // As on the original platform, the view loads before it is put into its
    // window; then the window loads with the view in place.
    vc->viewDidLoad();
    vc->m_placedIn = top;
    wc->windowDidLoad();
    return wc;
}

void Storyboard::registerWindowControllerClass(const QString& className, WindowControllerFactory factory)
{
    registry().windowControllers.insert(className, std::move(factory));
}

void Storyboard::registerViewControllerClass(const QString& className, ViewControllerFactory factory)
{
    registry().viewControllers.insert(className, std::move(factory));
}

void Storyboard::registerViewClass(const QString& className, ViewFactory factory)
{
    registry().views.insert(className, std::move(factory));
}

} // namespace veloran::ui
