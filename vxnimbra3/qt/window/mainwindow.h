// The editor's one window: it owns the image data model, the view panes and
// their view images, the navigator and the compute progress dialog, and
// carries every control of the editor. It closes only through OK or Cancel;
// erroCode() then tells the start-up code the result (0 OK, 1 cancelled,
// -1 failure or not finished).
#pragma once

#include <QButtonGroup>
#include <QDialog>
#include <QPixmap>
#include <QRect>
#include <QRgb>
#include <QString>

#include "VxImage.h"
#include "VxImageView.h"
#include "VxProgress.h"

class QAction;
class QCheckBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QProgressBar;
class QProgressDialog;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class NavView;
class VxImageData;
class VxSlider;
class VxUpdateManager;

class MyMainWindow : public QDialog, public VxProgressReceiver {
    Q_OBJECT
  public:
    // What the constructor allocates for a width x height picture: the
    // main view image and the data model's copies and history. Views split
    // off later and the widgets themselves are not counted.
    static quint64 bytesNeeded(int width, int height);
    MyMainWindow(int width, int height, uchar* argb, int argbBytesPerLine, uchar* mask,
                 int maskBytesPerLine);
    ~MyMainWindow() override;

    VxImageData* getDataPtr() const { return m_imageData; }
    int erroCode() const { return m_errorCode; }
    bool getFgRcvAppliedStatus() const;
    bool isOKToExit();
    bool spaceKey(bool pressed);
    bool doPreProcessing(bool checkUpdates);

    bool doProgressDlgProc(long done, long total, bool closeAtEnd) override;
    void doProgressProc(long done, long total) override;
    void setProgressMsgText(const QString& text) { m_progressMsg = text; }

    // Tool state (applied to every pane shown).
    void setMouseMode(MMODE mode);
    void setBrush(MMODE mode, BRUSHMODE bm, int tm, int lineWidth);
    void setFillType(int tm);
    void setBrushType(int tm);
    void saveToolState();
    void restoreToolState();
    void updateStatusTip(const QString& text);
    void clearStatusTip();
    void updateToolsEnable();
    void zoomChanged();

    // Split layouts.
    void split(int from, int to);
    void unsplit(int from, int to);
    void updateSplitButtons(int type);

    void readSettings();
    void writeSettings();

    // Trimap/mask files: what the two menu commands do once a file name is
    // chosen. Both report failures to the user and return false.
    bool saveAlphaTo(const QString& fileName);
    bool loadAlphaFrom(const QString& fileName);
    void onTrimapLoaded();
    void onMaskLoaded();

    // For tests and the start-up code: the panes and the main view's canvas.
    ImageView* view(int i) const { return (i >= 0 && i < 4) ? m_views[i] : nullptr; }
    int viewCount() const { return m_viewCount; }
    VxImage* mainCanvas() const;
    NavView* navigator() const { return m_navigator; }
    QString statusTip() const;

  signals:
    void modeChange(QRect& rect, int mode);
    void requestUpdate(QRect& rect);
    void requestUndoRedo(int cmd);
    void compute(int cmd);
    void fgColorPicked(QRgb& pixel);
    void bgColorPicked(QRgb& pixel);
    void anchorColorPicked(QRgb& pixel);

  public slots:
    void setEnableUndoReDo(int histStatus);
    void okClicked();
    void cancelClicked();

  private slots:
    void doPreferences();
    void checkForUpdate();
    void getUserGuide();
    void goToSupportUrl();
    void goToProductUrl();
    void goToTutorialUrl();
    void doAbout();
    void doChangeBGColor();
    void doSaveAlpha();
    void doLoadAlpha();
    void toolButtonClicked(int id);
    void fillAllButtonClicked(int id);
    void setBrushSize(int size);
    void setCompGain(int gain);
    void undoToolButtonClicked();
    void redoToolButtonClicked();
    void previewButtonClicked(int id);
    void doSplitView(int id);
    void setActiveView(int id);
    void doModeChanged(QRect& rect);
    void computeClicked();
    void computeCompleted(int cmd);
    void computeStarted(int cmd);
    void computeFailed(int cmd);
    void computeCancelled(int cmd);
    void zoomIn();
    void zoomOut();
    void zoom100();
    void zoomFit();
    void setHQCompute(bool bHQ);
    void doQuickCompute();
    void doHQCompute();
    void doSelection(QRect& rect);
    void doColorPick();
    void setFgColorPicked(QPoint& pos);
    void setBgColorPicked(QPoint& pos);
    void changeBrushSize(int size);
    void hairBrushClicked();
    void setCompShift(int shift);
    void doFgBlend(int ratio);
    void doDeSaturation(int sat);
    void fgColorBrushClicked();
    void bgColorBrushClicked();
    void setColorRange(int range);
    void preview2ButtonClicked(int id);
    void drawAlphaLine(QPoint& p0, QPoint& p1, int width, int trValue, int mmd);
    void drawAlphaFlood(QPoint& p0, int trValue);
    void updateView(QRect& rect);
    void viewRectChanged(QRect& rect, int id);
    void setAutoComp(bool bAuto);
    void setStickyMode(bool bSticky);
    void doBrushModeChange(int bm, int tmVal);
    void onHQFgRcvClicked(bool bChecked);

  protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    // Builds the widget tree. Each builder below makes one region of the
    // window and either returns it or adds it to the layout it is given. They
    // run in the order the regions appear (left panel top to bottom, then the
    // right column), which the focus chain follows: keep that order.
    void setupUI(QImage* viewImage, QImage* sourceImage);
    // The navigator over the zoom buttons and the zoom label.
    QVBoxLayout* buildNavigatorColumn(QImage* sourceImage);
    // Makes every tool button, ids 0-10 of m_toolGroup in the order of its
    // table, and returns the row of undo, redo, selection and pan; the brush
    // and fill boxes built after it place the other tool buttons.
    QFrame* buildToolRow();
    // The scrolled column under the tool row: brushes, fills, reset, Compute
    // and the adjustment panel.
    QScrollArea* buildToolPanel();
    // The "Brushes" box: basic brushes, colour selections, brush size and
    // the magic brush check.
    QGroupBox* buildBrushBoxes();
    // The colour swatches and the single and dual colour selection boxes.
    void buildColorSelectionBoxes(QVBoxLayout* brushesLayout);
    // The "Fills" box and the "Reset" box with the fill-all group.
    void buildFillBoxes(QVBoxLayout* contentLayout);
    // The mask and foreground adjustments, hidden until there is a mask.
    QGroupBox* buildAdjustmentPanel();
    // Recovery and desaturation, disabled until a pane shows the Keep view.
    QGroupBox* buildForegroundColorBox();
    // The bar above the panes: view buttons of both panes, split buttons, logo.
    QHBoxLayout* buildViewBar();
    // The main pane's view buttons into mainViewRow and the second pane's
    // (hidden until a two-pane split) into view2Row, both groups ids 0-4.
    void buildViewButtons(QHBoxLayout* mainViewRow, QHBoxLayout* view2Row);
    QHBoxLayout* buildSplitButtons();
    // The frame of the pane grid, holding the main pane.
    QFrame* buildPaneArea(QImage* viewImage);
    // Menu button, progress bar, status tip, Cancel and OK.
    QFrame* buildButtonRow();
    void createActions();
    void createMenu();
    void setupConnections();
    void connectPane(int i);
    // Whether the buffer holds a computed (or loaded) mask: the window's one
    // computed state. Setting it drives the magic brush box, the adjustment
    // panel and, when cleared, the adapter's flag.
    void setMaskComputed(bool computed);
    // Hands the mask thresholds to the data model and recomposes, when they change.
    void applyThresholds(int upper, int lower);
    // Runs f on the canvas of every pane shown.
    template <class F>
    void forEachCanvas(F&& f) {
        for (int i = 0; i < m_viewCount; ++i)
            if (m_views[i]) f(m_views[i]->getImageViewPtr());
    }
    // The status tip of a colour brush in sub-mode bm (for the current tool
    // when it paints; empty for a tool that is not a colour brush).
    QString colourBrushTip(BRUSHMODE bm) const;
    int brushRadius() const;
    void pickColour(const QPoint& pos, bool foreground);
    bool anyPaneInKeepView() const;
    QToolButton* makeToolButton(const QString& icon, const QString& tip, bool checkable,
                                const QString& shortcut = QString());
    QToolButton* makeViewButton(const QString& text, const QString& tip, const QString& whatsThis,
                                const QString& shortcut, bool narrow);
    void filter(QWidget* w);

  public:
    // State members, in declaration order.
    int m_errorCode = -1;
    bool m_progressBarActive = false;
    int m_toolId = 2;
    int m_histStatus = 0;
    MMODE m_toolMouseMode = MM_BRUSH;
    BRUSHMODE m_toolBrushMode = BM_DRAW;
    int m_toolTmValue = 2;
    bool m_closeAllowed = false;
    bool m_maskComputed = false;
    VxImageData* m_imageData = nullptr;
    ImageView* m_views[4] = {};
    QImage* m_viewImages[4] = {};
    int m_activeView = 0;
    int m_viewCount = 1;
    int m_viewModes[4] = {1, 5, 0, 3};
    int m_updateCount = 0;
    NavView* m_navigator = nullptr;
    VxUpdateManager* m_updateManager = nullptr;
    QProgressDialog* m_computeProgress = nullptr;
    QString m_progressMsg;

    // Widgets.
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QToolButton* m_menuButton = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_statusLabel = nullptr;
    QButtonGroup* m_toolGroup = nullptr;
    QToolButton* m_keepBrushButton = nullptr;
    QToolButton* m_cutBrushButton = nullptr;
    QToolButton* m_computeBrushButton = nullptr;
    QToolButton* m_keepFillButton = nullptr;
    QToolButton* m_cutFillButton = nullptr;
    QToolButton* m_computeFillButton = nullptr;
    QToolButton* m_selectButton = nullptr;
    QToolButton* m_panButton = nullptr;
    QToolButton* m_dualBrushButton = nullptr;
    QToolButton* m_fgBrushButton = nullptr;
    QToolButton* m_bgBrushButton = nullptr;
    QButtonGroup* m_fillAllGroup = nullptr;
    QToolButton* m_keepAllButton = nullptr;
    QToolButton* m_cutAllButton = nullptr;
    QToolButton* m_computeAllButton = nullptr;
    QToolButton* m_undoButton = nullptr;
    QToolButton* m_redoButton = nullptr;
    QPushButton* m_zoomOutButton = nullptr;
    QPushButton* m_zoomInButton = nullptr;
    QPushButton* m_zoomFitButton = nullptr;
    QPushButton* m_zoom100Button = nullptr;
    QLabel* m_zoomLabel = nullptr;
    QLabel* m_fgColorLabel = nullptr;
    QLabel* m_bgColorLabel = nullptr;
    QLabel* m_anchorColorLabel = nullptr;
    QPixmap m_fgColorPixmap;
    QPixmap m_bgColorPixmap;
    QPixmap m_anchorColorPixmap;
    VxSlider* m_brushSizeSlider = nullptr;
    VxSlider* m_colorRangeSlider = nullptr;
    VxSlider* m_hardnessSlider = nullptr;
    VxSlider* m_strengthSlider = nullptr;
    VxSlider* m_recoverySlider = nullptr;
    VxSlider* m_desatSlider = nullptr;
    QCheckBox* m_magicBrushCheck = nullptr;
    QCheckBox* m_hqRecoveryCheck = nullptr;
    QPushButton* m_computeButton = nullptr;
    QGroupBox* m_adjustBox = nullptr;
    QGroupBox* m_fgColorBox = nullptr;
    QGroupBox* m_basicBox = nullptr;
    QGroupBox* m_singleColorBox = nullptr;
    QGroupBox* m_dualColorBox = nullptr;
    QButtonGroup* m_viewGroup = nullptr;
    QToolButton* m_imageViewButton = nullptr;
    QToolButton* m_trimapViewButton = nullptr;
    QToolButton* m_maskViewButton = nullptr;
    QToolButton* m_keepViewButton = nullptr;
    QToolButton* m_cutViewButton = nullptr;
    QButtonGroup* m_view2Group = nullptr;
    QToolButton* m_view2Buttons[5] = {};
    QButtonGroup* m_splitGroup = nullptr;
    QToolButton* m_split1Button = nullptr;
    QToolButton* m_split2Button = nullptr;
    QToolButton* m_split4Button = nullptr;
    QFrame* m_paneFrame = nullptr;
    QGridLayout* m_paneGrid = nullptr;
    QLabel* m_logoLabel = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_preferencesAct = nullptr;
    QAction* m_checkUpdateAct = nullptr;
    QAction* m_bgColorAct = nullptr;
    QAction* m_saveAlphaAct = nullptr;
    QAction* m_loadAlphaAct = nullptr;
    QAction* m_userGuideAct = nullptr;
    QAction* m_tutorialAct = nullptr;
    QAction* m_supportAct = nullptr;
    QAction* m_productAct = nullptr;
    QAction* m_aboutAct = nullptr;
};

// True in the Japanese locale, where the editor runs without update manager,
// update menu entry and automatic check.
bool vxIsJapaneseLocale();
