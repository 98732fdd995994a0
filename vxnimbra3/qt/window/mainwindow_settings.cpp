// MyMainWindow: the stored settings, the start-up pass, the menu and its
// commands.
#include <QAction>
#include <QColor>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QToolButton>
#include <QWhatsThis>

#include "VxImageData.h"
#include "VxSlider.h"
#include "VxTrace.h"
#include "mainwindow.h"

// Restores and saves the window's state through QSettings, and builds the actions and the popup
// menu. readSettings needs the controls made by setupUI as well as m_imageData, and createMenu
// needs both the menu button and the results of createActions. The locale test decides whether the
// update action exists; under ja_JP it is not created, and later code tests its pointer for null.
// Of the stored values, only the geometry and brush size are written back here; sticky mode and
// the background colour are just read.
bool vxIsJapaneseLocale() {
    return QLocale::system().name() == QLatin1String("ja_JP");
}

// ---------------------------------------------------------------- settings

void MyMainWindow::readSettings() {
    // A default QSettings finds its store from the application's organization and application
    // names, so those must be set first.
    QSettings s;
    const QByteArray geometry = s.value(QStringLiteral("geometry")).toByteArray();
    if (!geometry.isEmpty()) {
        restoreGeometry(geometry);
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // First run: the laid-out size would show a postage stamp of the
        // picture, so the window takes most of the screen instead.
        const QRect avail = screen->availableGeometry();
        // Multiplying before dividing keeps the integer result close: an available area of 1920 by
        // 1040 gives 1824 by 956.
        const QSize size(avail.width() * 95 / 100, avail.height() * 92 / 100);
        resize(size.expandedTo(minimumSizeHint()));
        // Centring uses width() and height() after the resize, since the minimum size may have
        // made the window larger than asked.
        move(avail.center() - QPoint(width() / 2, height() / 2));
    }
    // The canvas gets a half width: 50 becomes 24, 1 becomes 0 and 255 becomes 127. The slider
    // keeps the full size, which is the value writeSettings stores.
    const int b = s.value(QStringLiteral("brushSize"), 50).toInt();
    mainCanvas()->setLineWidth((b - 1) / 2);
    m_brushSizeSlider->updateSlider(b);
    setCompGain(0);
    setCompShift(0);
    setStickyMode(s.value(QStringLiteral("ENABLE_STICKYMODE"), false).toBool());
    QColor bg = s.value(QStringLiteral("BG_COLOR"), QColor(100, 100, 100, 255)).value<QColor>();
    m_imageData->setBgColor(bg);
}

void MyMainWindow::writeSettings() {
    QSettings s;
    s.setValue(QStringLiteral("geometry"), saveGeometry());
    s.setValue(QStringLiteral("brushSize"), m_brushSizeSlider->value());
}

// Refreshes the zoom state and returns true in every case; checkUpdates has no effect.
bool MyMainWindow::doPreProcessing(bool checkUpdates) {
    vxTracePut("VQ-MainWindow::doPreProcessing()", QVariant("begin"));
    // There is no update manager in this build, so nothing to check.
    (void)checkUpdates;
    zoomChanged();
    vxTracePut("VQ-MainWindow::doPreProcessing()", QVariant("end"));
    return true;
}

// ---------------------------------------------------------------- menu

void MyMainWindow::createActions() {
    // Each action is a child of the window, which deletes it. A null shortcut leaves the action
    // without a key.
    auto action = [this](const QString& text, const char* shortcut) {
        auto* a = new QAction(text, this);
        if (shortcut) a->setShortcut(QKeySequence(QLatin1String(shortcut)));
        return a;
    };
    m_preferencesAct = action(tr("Preferences..."), nullptr);
    if (!vxIsJapaneseLocale()) m_checkUpdateAct = action(tr("Check for Updates..."), nullptr);
    m_bgColorAct = action(tr("Set Background Color ..."), "Ctrl+B");
    m_saveAlphaAct = action(tr("Save Trimap/Mask ..."), "Ctrl+S");
    m_loadAlphaAct = action(tr("Load Trimap/Mask ..."), "Ctrl+L");
    m_userGuideAct = action(tr("Users Guide..."), nullptr);
    m_tutorialAct = action(tr("Tutorials..."), nullptr);
    m_supportAct = action(tr("Tech Support..."), nullptr);
    m_productAct = action(tr("Product Info..."), nullptr);
    m_aboutAct = action(tr("About..."), nullptr);
    // Not available in this build yet: greyed out rather than doing nothing.
    for (QAction* a : {m_preferencesAct, m_checkUpdateAct, m_bgColorAct, m_userGuideAct,
                       m_tutorialAct, m_supportAct, m_productAct, m_aboutAct})
        if (a) a->setEnabled(false);
    // A disabled action does not emit triggered, so for now only the save and load connections can
    // fire.
    connect(m_preferencesAct, &QAction::triggered, this, &MyMainWindow::doPreferences);
    if (m_checkUpdateAct)
        connect(m_checkUpdateAct, &QAction::triggered, this, &MyMainWindow::checkForUpdate);
    connect(m_bgColorAct, &QAction::triggered, this, &MyMainWindow::doChangeBGColor);
    connect(m_saveAlphaAct, &QAction::triggered, this, &MyMainWindow::doSaveAlpha);
    connect(m_loadAlphaAct, &QAction::triggered, this, &MyMainWindow::doLoadAlpha);
    connect(m_userGuideAct, &QAction::triggered, this, &MyMainWindow::getUserGuide);
    connect(m_tutorialAct, &QAction::triggered, this, &MyMainWindow::goToTutorialUrl);
    connect(m_supportAct, &QAction::triggered, this, &MyMainWindow::goToSupportUrl);
    connect(m_productAct, &QAction::triggered, this, &MyMainWindow::goToProductUrl);
    connect(m_aboutAct, &QAction::triggered, this, &MyMainWindow::doAbout);
}

// Must run after createActions and setupUI, since it uses their pointers. The order of the calls
// is the order in the menu.
void MyMainWindow::createMenu() {
    m_menu = new QMenu(this);
    m_menu->addAction(m_preferencesAct);
    if (m_checkUpdateAct) m_menu->addAction(m_checkUpdateAct);
    m_menu->addSeparator();
    m_menu->addAction(m_bgColorAct);
    m_menu->addAction(m_saveAlphaAct);
    m_menu->addAction(m_loadAlphaAct);
    m_menu->addSeparator();
    // Starts Qt's What's This mode, where clicking a control shows the help text given to it with
    // setWhatsThis.
    m_menu->addAction(QWhatsThis::createAction(this));
    m_menu->addAction(m_userGuideAct);
    m_menu->addAction(m_tutorialAct);
    m_menu->addAction(m_supportAct);
    m_menu->addAction(m_productAct);
    m_menu->addAction(m_aboutAct);
    // setMenu does not take ownership; the window stays the menu's parent and deletes it.
    m_menuButton->setMenu(m_menu);
    // A menu's shortcuts work only when its actions belong to a visible widget.
    addActions(m_menu->actions());
}

// These empty slots exist as targets for the connections in createActions, where their actions are
// disabled. Enabling one of those actions needs a body here first.
void MyMainWindow::doPreferences() {}
void MyMainWindow::checkForUpdate() {}
void MyMainWindow::getUserGuide() {}
void MyMainWindow::goToSupportUrl() {}
void MyMainWindow::goToProductUrl() {}
void MyMainWindow::goToTutorialUrl() {}
void MyMainWindow::doAbout() {}
void MyMainWindow::doChangeBGColor() {}
