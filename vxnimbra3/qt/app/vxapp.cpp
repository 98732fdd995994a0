/*
 * Runs one editing session inside an existing application object: sets the identity, creates the
 * trace and then the engine as process-wide singletons, and hands over to file or partner mode,
 * whose result becomes the exit code. While the event loop runs, VXApp::notify stores what
 * handlers throw and ends the loop; vxShowAndRun rethrows it once exec() has returned, so its
 * caller sees an ordinary exception. The trace must exist before the engine, because a failed
 * engine load is reported through it.
 */
#include "vxapp.h"

#include <QDateTime>
#include <QIcon>
#include <QKeyEvent>
#include <QLocale>
#include <QOperatingSystemVersion>
#include <QTranslator>
#include <new>

#include "ImProc.h"
#include "VxTrace.h"
#include "mainwindow.h"
#include "rundriver.h"

#ifndef VX_ORG_DOMAIN
#define VX_ORG_DOMAIN "orvexlabs.com"
#endif
#ifndef VX_PLUGIN_DIR
#define VX_PLUGIN_DIR "/usr/local/lib/orvexlabs/qt6/plugins"
#endif

namespace {

QString gEngineName = QStringLiteral("vxinimbra32");

// Owns the two process-wide singletons from their creation in vxEditorMain
// to its end.
class SingletonScope {
  public:
    SingletonScope() = default;
    SingletonScope(const SingletonScope&) = delete;
    SingletonScope& operator=(const SingletonScope&) = delete;
    // Deletes in the reverse order of creation, so the trace still exists while the engine is
    // destroyed.
    ~SingletonScope() {
        delete gVxLib_p;
        gVxLib_p = nullptr;
        delete gVxTrace_p;
        gVxTrace_p = nullptr;
    }
};

}  // namespace

void vxTraceNow(const char* label) {
    vxTracePut(label, QVariant(QDateTime::currentDateTime().toString()));
}

void vxShowAndRun(VXApp& app, MyMainWindow& window) {
    vxTracePut("VQ-Main(), show window", QVariant("begin"));
    window.show();
    window.raise();
    vxTracePut("VQ-Main(), show window", QVariant("end"));
    app.setMainWindow(&window);
    window.doPreProcessing(true);
    vxTracePut("VQ-Main(), app.exec()", QVariant("begin"));
    app.exec();
    vxTracePut("VQ-Main(), app.exec()", QVariant("end"));
    // Cleared before the rethrow: the unwinding may destroy the window, and notify must not reach
    // for it afterwards.
    app.setMainWindow(nullptr);
    app.rethrowPendingFailure();
}

VXApp::VXApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool VXApp::notify(QObject* receiver, QEvent* event) {
    try {
        // Only while the main window is the active window: in a file dialog
        // or a message box Space is text or presses a button.
        if (m_mainWindow && QApplication::activeWindow() == m_mainWindow &&
            (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Space) {
                // A true result consumes the key, so the receiver never gets it; false lets normal
                // delivery go on.
                if (m_mainWindow->spaceKey(event->type() == QEvent::KeyPress)) return true;
            }
        }
        return QApplication::notify(receiver, event);
    } catch (const char* text) {
        m_failure = Failure::Text;
        // The text is copied, since the thrown pointer need not outlive this handler. A null
        // pointer becomes an empty text, because std::string cannot be assigned from null.
        m_failureText = text ? text : "";
    } catch (const std::bad_alloc&) {
        m_failure = Failure::Memory;
    } catch (...) {
        m_failure = Failure::Other;
    }
    // Leaves every running event loop, nested ones included.
    exit(-1);
    return true;
}

void VXApp::rethrowPendingFailure() {
    // Taken and reset before throwing, so one failure is raised once and a later run starts
    // without it.
    const Failure f = m_failure;
    m_failure = Failure::None;
    switch (f) {
        case Failure::None:
            return;
        case Failure::Text:
            // The pointer leads into a member of the application object, so it survives the
            // unwinding and stays valid until the next text failure is stored.
            throw m_failureText.c_str();
        case Failure::Memory:
            throw std::bad_alloc();
        case Failure::Other:
            throw -1;
    }
}

void vxSetEngineLibraryName(const QString& name) {
    gEngineName = name;
}

int vxEditorMain(VXApp& app, int argc, char** argv) {
    QCoreApplication::setOrganizationDomain(QStringLiteral(VX_ORG_DOMAIN));
    QCoreApplication::setOrganizationName(QStringLiteral("OrvexLabs"));
    QCoreApplication::setApplicationName(QStringLiteral("orvexnimbra3"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.2.1"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/myApp_icon.png")));
    QCoreApplication::addLibraryPath(QStringLiteral(VX_PLUGIN_DIR));

    // Whichever way the run ends, the singletons go with it.
    const SingletonScope singletons;
    gVxTrace_p = new VxTrace;
    vxTraceNow("VQ-Main() Nimbra 3 - begin");
    // The operating system's major version stands in for the Mac OS code.
    gVxTrace_p->put("Mac OSX Version", QVariant(QOperatingSystemVersion::current().majorVersion()));
    gVxTrace_p->put("VQ-Main() - load Translator", QVariant("begin"));
    // Owned by the application object, because Qt goes on using an installed translator after this
    // function has returned.
    auto* translator = new QTranslator(&app);
    (void)translator->load(QStringLiteral("vxnimbra3_") + QLocale::system().name(),
                           QStringLiteral(":/translations"));
    QCoreApplication::installTranslator(translator);
    gVxTrace_p->put("VQ-Main() - load Translator, end", QVariant(QLocale::system().name()));

    try {
        gVxLib_p = new VxImProc(gEngineName);
    } catch (const char* text) {
        gVxTrace_p->reportError(2000, QCoreApplication::translate("VXApp", "Proc Engine Not Found"),
                                QString::fromUtf8(text));
        return -2;
    } catch (...) {
        gVxTrace_p->reportError(2000, QCoreApplication::translate("VXApp", "Proc Engine Not Found"),
                                QString());
        return -2;
    }

    // Only the first argument is looked at; further ones are ignored.
    if (argc > 1) return vxRunFileMode(app, argv[1]);
    return vxRunPartnerMode(app);
}
