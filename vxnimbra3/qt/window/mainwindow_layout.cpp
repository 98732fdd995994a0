// MyMainWindow: the widget tree. setupUI gives the window's outline; each
// builder makes one region of it, in the order the focus chain and the
// button groups' ids depend on.
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "VxImageData.h"
#include "VxImageView.h"
#include "VxSlider.h"
#include "VxTrace.h"
#include "mainwindow.h"
#include "navview.h"

namespace {

// Assembles the window's widgets from nested layouts. setupUI makes the outer row and calls the
// builders; a builder either returns its region for the caller to insert or appends boxes to a
// layout passed in, and it stores in members the controls that other code needs. buildToolRow has
// to run before buildToolPanel, because it creates the brush and fill buttons that the panel's
// boxes then place. Most widgets are created without a parent and are adopted when their layout is
// attached to a widget. The event filters go on last, once the members and groups they read have
// been filled.
QHBoxLayout* row(int left = 0, int top = 0, int right = 0, int bottom = 0) {
    auto* l = new QHBoxLayout;
    l->setContentsMargins(left, top, right, bottom);
    return l;
}

// A slider of the adjustment panel: 0 to 100, starting at 0.
VxSlider* adjustmentSlider(QWidget* parent, const QString& title, const char* code,
                           const QString& tip, bool tracking) {
    // Read as a printf format, "%3.0f" gives no decimals and pads to three characters, so 7 and
    // 100 take up the same number of places.
    auto* s = new VxSlider(parent, title, QLatin1String(code), 0, 100, 0, QStringLiteral("%3.0f"),
                           tracking);
    s->setToolTip(tip);
    s->updateSlider(0);
    return s;
}

}  // namespace

// Returns a button with no parent. The caller must put it in a layout that ends up on a widget,
// which then owns it; adding it to a QButtonGroup gives it an id but no owner.
QToolButton* MyMainWindow::makeToolButton(const QString& icon, const QString& tip, bool checkable,
                                          const QString& shortcut) {
    auto* b = new QToolButton;
    b->setIcon(QIcon(icon));
    b->setIconSize(QSize(24, 24));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setFixedSize(32, 32);
    b->setAutoRaise(true);
    b->setCheckable(checkable);
    b->setToolTip(tip);
    // Without a shortcut text the button gets no key at all, as with the three Reset buttons.
    if (!shortcut.isEmpty()) b->setShortcut(QKeySequence(shortcut));
    return b;
}

// Builds one text button of the view bar; buildViewButtons calls it twice per view, once for each
// row. The button has no parent until its row's layout is attached to the window.
QToolButton* MyMainWindow::makeViewButton(const QString& text, const QString& tip,
                                          const QString& whatsThis, const QString& shortcut,
                                          bool narrow) {
    auto* b = new QToolButton;
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setCheckable(true);
    b->setAutoRaise(true);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Narrow buttons are all 48 wide whatever their text. The others fix only the height, and the
    // Fixed size policy then holds the width at the size hint, so a longer translation widens them
    // instead of being cut.
    if (narrow)
        b->setFixedSize(48, 24);
    else
        b->setFixedHeight(24);
    b->setToolTip(tip);
    b->setWhatsThis(whatsThis);
    // The shortcut has to be set after the text: QAbstractButton::setText replaces the shortcut
    // with the text's mnemonic, or clears it if there is none. Code that changes the text later
    // must set the shortcut again.
    b->setShortcut(QKeySequence(shortcut));
    return b;
}

// Sends the events of w through this window's eventFilter before w sees them. The pointer is used
// at once, so the control must already exist.
void MyMainWindow::filter(QWidget* w) {
    w->installEventFilter(this);
}

// Builds the whole window, and is meant to run once, since a widget can hold only one top-level
// layout. viewImage goes to the first pane and sourceImage to the navigator. Afterwards the
// members set by the builders can be used, which readSettings and createMenu depend on.
void MyMainWindow::setupUI(QImage* viewImage, QImage* sourceImage) {
    vxTracePut("VQ-MainWindow::setupUI()", QVariant("begin"));
    auto* windowLayout = new QHBoxLayout(this);
    windowLayout->setContentsMargins(7, 7, 7, 7);
    windowLayout->setSpacing(7);

    // Left: the navigator and the zoom controls above the tools.
    auto* leftPanel = new QFrame;
    leftPanel->setObjectName(QStringLiteral("leftPanel"));
    leftPanel->setFrameShape(QFrame::StyledPanel);
    leftPanel->setMinimumHeight(500);
    // Fixed across and expanding down: the panel keeps its own width, and extra window width goes
    // to the right column, which is added with stretch 1.
    leftPanel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* leftLayout = new QVBoxLayout(leftPanel);
    leftLayout->setContentsMargins(7, 2, 7, 2);
    leftLayout->setSpacing(5);
    leftLayout->addLayout(buildNavigatorColumn(sourceImage));
    auto* toolsColumn = new QVBoxLayout;
    toolsColumn->setSpacing(5);
    // This call must come before buildToolPanel. It creates all eleven tool buttons but places
    // only select and pan; the other nine are picked up through their members by the boxes of the
    // panel. In the other order those boxes would add pointers that are not set yet.
    toolsColumn->addWidget(buildToolRow());
    toolsColumn->addWidget(buildToolPanel());
    leftLayout->addLayout(toolsColumn);
    windowLayout->addWidget(leftPanel);

    // Right: the view bar, the panes and the button row.
    auto* rightColumn = new QVBoxLayout;
    rightColumn->setSpacing(0);
    rightColumn->setAlignment(Qt::AlignLeft);
    rightColumn->addLayout(buildViewBar());
    // Stretch 1 gives the panes all the spare height, so the view bar above and the button row
    // below keep their natural heights.
    rightColumn->addWidget(buildPaneArea(viewImage), 1);
    rightColumn->addWidget(buildButtonRow());
    windowLayout->addLayout(rightColumn, 1);

    // Tooltips of these controls follow the "ENABLE_TOOLTIP" preference.
    for (QWidget* w : std::initializer_list<QWidget*>{
             m_okButton,        m_cancelButton,    m_menuButton,       m_undoButton,
             m_redoButton,      m_zoomOutButton,   m_zoomInButton,     m_zoomFitButton,
             m_zoom100Button,   m_split1Button,    m_split2Button,     m_split4Button,
             m_fgColorLabel,    m_bgColorLabel,    m_anchorColorLabel, m_basicBox,
             m_singleColorBox,  m_dualColorBox,    m_brushSizeSlider,  m_colorRangeSlider,
             m_magicBrushCheck, m_hqRecoveryCheck, m_computeButton})
        filter(w);
    // The groups supply the buttons that the list above leaves out, including the second row of
    // view buttons, which are still hidden at this point. A button added to one of these four
    // groups is covered without a change here; any other new control has to be named in the list.
    for (QAbstractButton* b : m_toolGroup->buttons()) filter(b);
    for (QAbstractButton* b : m_fillAllGroup->buttons()) filter(b);
    for (QAbstractButton* b : m_viewGroup->buttons()) filter(b);
    for (QAbstractButton* b : m_view2Group->buttons()) filter(b);
}

// Stacks the navigator over the zoom row and returns a bare layout. Its widgets become children of
// the left panel when setupUI adds the layout there.
QVBoxLayout* MyMainWindow::buildNavigatorColumn(QImage* sourceImage) {
    auto* navColumn = new QVBoxLayout;
    navColumn->setSpacing(0);
    m_navigator = new NavView(sourceImage, this);
    m_navigator->setWhatsThis(
        tr("The Preview Navigator displays the region of the preview currently "
           "being focused on, and it is used to pan the preview image by moving "
           "the red navigation rectangle."));
    navColumn->addWidget(m_navigator);
    auto* zoomRow = new QFrame;
    zoomRow->setObjectName(QStringLiteral("zoomRow"));
    zoomRow->setFrameShape(QFrame::NoFrame);
    zoomRow->setFixedSize(172, 20);
    zoomRow->setWhatsThis(
        tr("The Zoom tools allow you to zoom in and out of specific areas of your "
           "image to allow for more precise selections."));
    auto* zoomLayout = new QHBoxLayout(zoomRow);
    zoomLayout->setContentsMargins(0, 0, 0, 0);
    // With this constraint the layout holds the frame at the layout's own size hint, so the row's
    // width follows its contents and grows when the zoom label's text gets longer.
    zoomLayout->setSizeConstraint(QLayout::SetFixedSize);
    // Creates a zoom button and appends it to the row, so the order of the calls below is the
    // order from left to right. The captures are by reference, which is fine because the lambda is
    // used only inside this function.
    auto zoomButton = [&](const char* name, const char* icon, int iconSize, const QString& tip,
                          const char* shortcut) {
        auto* b = new QPushButton(zoomRow);
        b->setObjectName(QLatin1String(name));
        b->setIcon(QIcon(QLatin1String(icon)));
        // A size of 0 leaves the style's default icon size; the fit and 100% icons ask for 18
        // pixels within the 20 pixel button.
        if (iconSize) b->setIconSize(QSize(iconSize, iconSize));
        b->setFixedSize(20, 20);
        b->setToolTip(tip);
        b->setShortcut(QKeySequence(QLatin1String(shortcut)));
        // Qt does not fire the shortcut of a disabled button, so the zoom keys stay dead as well
        // until other code enables the buttons.
        b->setEnabled(false);
        zoomLayout->addWidget(b);
        return b;
    };
    m_zoomOutButton = zoomButton("zoomOutButton", ":/resources/zoomout.png", 0,
                                 tr("(-) Zoom out of the image."), "Ctrl+-");
    m_zoomInButton = zoomButton("zoomInButton", ":/resources/zoomin.png", 0,
                                tr("(+) Zoom into the image."), "Ctrl+=");
    m_zoomFitButton = zoomButton("zoomFitButton", ":/resources/zoomfit.png", 18,
                                 tr("(Ctrl-0) Fit image to window."), "Ctrl+0");
    m_zoom100Button = zoomButton("zoom100Button", ":/resources/zoom11.png", 18,
                                 tr("(Ctrl-Alt-0) Zoom to 100%"), "Ctrl+Alt+0");
    m_zoomLabel = new QLabel(zoomRow);
    m_zoomLabel->setObjectName(QStringLiteral("zoomLabel"));
    // font() returns a copy, so the changed font has to be handed back with setFont to take
    // effect. The other small labels and check boxes do the same.
    QFont zf = m_zoomLabel->font();
    zf.setPointSize(9);
    m_zoomLabel->setFont(zf);
    zoomLayout->addWidget(m_zoomLabel);
    navColumn->addWidget(zoomRow);
    return navColumn;
}

// Creates the whole tool group plus undo and redo, but shows only undo, redo, select and pan in
// this row. The remaining buttons stay without a parent until buildBrushBoxes,
// buildColorSelectionBoxes and buildFillBoxes place them.
QFrame* MyMainWindow::buildToolRow() {
    auto* toolRow = new QFrame;
    toolRow->setObjectName(QStringLiteral("toolRow"));
    toolRow->setFrameShape(QFrame::NoFrame);
    // Four buttons of 32 pixels take 128 of the 172, which leaves 44 for the gaps between and
    // around them.
    toolRow->setFixedSize(172, 32);
    auto* toolRowLayout = new QHBoxLayout(toolRow);
    toolRowLayout->setContentsMargins(0, 0, 0, 0);

    m_toolGroup = new QButtonGroup(this);
    // Exclusivity belongs to the group and not to a parent widget, so checking a tool in one box
    // releases the checked tool in another. No tool is checked here, so the group starts with no
    // current tool.
    m_toolGroup->setExclusive(true);
    // One line of the tool table. member is the address of the window's pointer, so the loop can
    // store the new button straight into the named member.
    struct ToolDef {
        QToolButton** member;
        const char* icon;
        QString tip;
        const char* shortcut;
    };
    // A tool's position in this table becomes its id in m_toolGroup: keep brush is 0, select is 6,
    // pan is 7 and background brush is 10. Inserting or moving an entry renumbers those after it,
    // so append new tools, or update whatever uses the ids. The keys must also differ from the
    // others in the window, such as O, 8, 9 and 0, because Qt treats a key shared by two active
    // buttons as ambiguous and clicks neither.
    const ToolDef tools[11] = {
        {&m_keepBrushButton, ":/resources/brush_green.png", tr("(Q) KEEP brush"), "Q"},
        {&m_cutBrushButton, ":/resources/brush_red.png", tr("(W) CUT brush"), "W"},
        {&m_computeBrushButton, ":/resources/brush_blue.png", tr("(E) COMPUTE brush"), "E"},
        {&m_keepFillButton, ":/resources/drink_green.png", tr("(R) Flood Fill to KEEP"), "R"},
        {&m_cutFillButton, ":/resources/drink_red.png", tr("(T) Flood Fill to CUT"), "T"},
        {&m_computeFillButton, ":/resources/drink_blue.png", tr("(Y) Flood fill to COMPUTE"), "Y"},
        {&m_selectButton, ":/resources/selection.png", tr("(M) Select an area of interest"), "M"},
        {&m_panButton, ":/resources/hand_point.png", tr("(H) Pan the image"), "H"},
        {&m_dualBrushButton, ":/resources/brush1.png", tr("(Z) Dual Color Brush"), "Z"},
        {&m_fgBrushButton, ":/resources/brush4_green.png", tr("(A) Foreground Brush"), "A"},
        {&m_bgBrushButton, ":/resources/brush4_red.png", tr("(S) Background Brush"), "S"},
    };
    // The bound repeats the size of the table. If the array were made larger without a matching
    // entry, the extra entry would hold a null member and the store below would write through it.
    for (int id = 0; id < 11; ++id) {
        *tools[id].member = makeToolButton(QLatin1String(tools[id].icon), tools[id].tip, true,
                                           QLatin1String(tools[id].shortcut));
        m_toolGroup->addButton(*tools[id].member, id);
    }
    m_keepBrushButton->setObjectName(QStringLiteral("keepBrushButton"));
    m_selectButton->setWhatsThis(
        tr("The Selection tool allows you to select a region of interest to "
           "isoloate your work area to the selected area only. This can "
           "speed up the refinement process."));
    m_panButton->setWhatsThis(
        tr("The Hand tool allows you to pan the preview image. You can also pan "
           "the preview image by holding down the spacebar key and moving your "
           "mouse, or by using the preview navigator."));
    // Undo and redo are plain push actions: they are not checkable and stay out of m_toolGroup, so
    // clicking one leaves the chosen tool as it was.
    m_undoButton = makeToolButton(QStringLiteral(":/resources/undo.png"), tr("(Ctrl-Z) Undo"),
                                  false, QStringLiteral("Ctrl+Z"));
    m_redoButton = makeToolButton(QStringLiteral(":/resources/redo.png"), tr("(Ctrl-Shift-Z) Redo"),
                                  false, QStringLiteral("Ctrl+Shift+Z"));
    // Both start disabled, which also silences Ctrl+Z and Ctrl+Shift+Z until other code enables
    // them.
    m_undoButton->setEnabled(false);
    m_redoButton->setEnabled(false);
    toolRowLayout->addWidget(m_undoButton);
    toolRowLayout->addWidget(m_redoButton);
    toolRowLayout->addWidget(m_selectButton);
    toolRowLayout->addWidget(m_panButton);
    return toolRow;
}

// Wraps the brush, fill, compute and adjustment controls in a vertically scrolling column, so that
// a low window can still reach them all. It needs the buttons made by buildToolRow.
QScrollArea* MyMainWindow::buildToolPanel() {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("toolScrollArea"));
    // The boxes inside are 152 wide, so 20 pixels remain for the vertical scroll bar when it
    // appears. The horizontal bar is switched off, so contents wider than the viewport would be
    // cut off rather than scrolled.
    scroll->setFixedWidth(172);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area resizes the content to its viewport but never below the content's minimum.
    // Together with the size constraint set on the content's layout, this lets the scroll range
    // follow when a box such as m_adjustBox is shown or hidden.
    scroll->setWidgetResizable(true);
    auto* scrollContent = new QFrame;
    scrollContent->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* contentLayout = new QVBoxLayout(scrollContent);
    contentLayout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(2);

    contentLayout->addWidget(buildBrushBoxes());
    buildFillBoxes(contentLayout);

    contentLayout->addSpacing(2);
    m_computeButton =
        new QPushButton(QIcon(QStringLiteral(":/resources/compute.png")), tr("Compute Mask"));
    m_computeButton->setObjectName(QStringLiteral("computeButton"));
    m_computeButton->setIconSize(QSize(20, 24));
    m_computeButton->setToolTip(
        tr("(Enter) Compute Mask for the whole image based on current trimap"));
    m_computeButton->setShortcut(QKeySequence(QStringLiteral("Return")));
    m_computeButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A dialog's default button would take Return before the shortcut does.
    m_computeButton->setAutoDefault(false);
    contentLayout->addWidget(m_computeButton);
    contentLayout->addSpacing(2);
    contentLayout->addWidget(buildAdjustmentPanel());
    // The stretch takes up spare height at the bottom, which keeps the boxes packed at the top in
    // a tall window.
    contentLayout->addStretch();

    // The content is handed over only after its layout is in place, as QScrollArea requires for it
    // to show properly. From here on the scroll area owns it.
    scroll->setWidget(scrollContent);
    return scroll;
}

// Stacks the basic brushes, the two colour selection boxes and the brush size controls. The
// layout's side margins of 2 and 5 leave at most 145 of the 152 pixels, enough for the inner boxes
// of 142.
QGroupBox* MyMainWindow::buildBrushBoxes() {
    auto* brushesBox = new QGroupBox(tr("Brushes"));
    brushesBox->setFixedWidth(152);
    auto* brushesLayout = new QVBoxLayout(brushesBox);
    brushesLayout->setContentsMargins(2, 2, 5, 2);
    brushesLayout->setSpacing(3);

    m_basicBox = new QGroupBox(tr("Basic"));
    m_basicBox->setFixedWidth(142);
    m_basicBox->setToolTip(tr(
        "<p>The basic brushes allow you to select the elements in the image that you want to keep, "
        "cut, and compute.</p><p>The basic brushes will turn into Orvex Magic brushes after you "
        "select Compute, which will allow you to make intricate detail eliminations and recoveries "
        "to selected parts of your image. It will only affect the initial blue area selected "
        "during tri-map creation.</p>"));
    auto* basicRow = row(0, 0, 0, 2);
    basicRow->addWidget(m_keepBrushButton);
    basicRow->addWidget(m_cutBrushButton);
    basicRow->addWidget(m_computeBrushButton);
    // The row has no parent until this call; attaching it to the box makes the three buttons the
    // box's children.
    m_basicBox->setLayout(basicRow);
    brushesLayout->addWidget(m_basicBox);

    buildColorSelectionBoxes(brushesLayout);

    auto* brushSizeLayout = new QVBoxLayout;
    brushSizeLayout->setContentsMargins(6, 1, 6, 1);
    brushSizeLayout->addSpacing(2);
    // Brush sizes run from 1 to 255. The starting value of 10 lasts only until readSettings puts
    // in the stored size, or 50 when nothing is stored.
    m_brushSizeSlider =
        new VxSlider(this, tr("Brush Size"), QString(), 1, 255, 10, QStringLiteral("%3.0f"), false);
    m_brushSizeSlider->setToolTip(tr("Use this slider to adjust the size of a brush."));
    brushSizeLayout->addWidget(m_brushSizeSlider);
    brushSizeLayout->addSpacing(2);
    m_magicBrushCheck = new QCheckBox(tr("Orvex Magic Brush"));
    QFont mf = m_magicBrushCheck->font();
    mf.setPointSize(8);
    m_magicBrushCheck->setFont(mf);
    m_magicBrushCheck->setToolTip(tr(
        "<p>The Orvex Magic Brush tool (which is automatically enabled after you select Compute) "
        "allows you to make intricate detail eliminations and recoveries to selected parts of your "
        "image. It will only affect the initial blue area selected during tri-map creation. It can "
        "be turned on or off using this check box.</p>"));
    // Starts unchecked and greyed out, so the user cannot turn it on until other code enables it.
    m_magicBrushCheck->setEnabled(false);
    m_magicBrushCheck->setChecked(false);
    brushSizeLayout->addWidget(m_magicBrushCheck);
    brushesLayout->addLayout(brushSizeLayout);
    return brushesBox;
}

// Adds the single and dual colour boxes to the brushes column, between the basic brushes and the
// size slider. It uses the foreground, background and dual brush buttons from buildToolRow.
void MyMainWindow::buildColorSelectionBoxes(QVBoxLayout* brushesLayout) {
    // Makes a colour square and fills the member pixmap passed by reference. The 24 pixel square
    // is centred in a 32 pixel label, leaving a 4 pixel border on each side. The label keeps its
    // own copy of the pixmap, so repainting the member later shows nothing until setPixmap is
    // called again.
    auto swatch = [](QPixmap& pm, QColor c, const QString& tip) {
        auto* l = new QLabel;
        l->setFixedSize(32, 32);
        l->setAlignment(Qt::AlignCenter);
        pm = QPixmap(24, 24);
        pm.fill(c);
        l->setPixmap(pm);
        l->setToolTip(tip);
        return l;
    };
    // These colours fill the swatches only; nothing here passes them on to the image data or the
    // brushes.
    m_fgColorLabel = swatch(m_fgColorPixmap, Qt::darkGreen, tr("Foreground Color"));
    m_bgColorLabel = swatch(m_bgColorPixmap, Qt::lightGray, tr("Background Color"));
    m_anchorColorLabel = swatch(m_anchorColorPixmap, Qt::blue, tr("Foreground/Background color"));

    m_singleColorBox = new QGroupBox(tr("Single Color Selection"));
    m_singleColorBox->setFixedWidth(142);
    m_singleColorBox->setToolTip(tr(
        "<p>The Single Color Selection brushes allow you to brush out the foreground or background "
        "area in your image, based on the selected foreground or background color and the range of "
        "the color that you specified. The Range slider allows you to control the color "
        "range.</p>"));
    auto* singleLayout = new QVBoxLayout(m_singleColorBox);
    singleLayout->setContentsMargins(0, 0, 0, 0);
    auto* singleRow = row(0, 0, 0, 2);
    singleRow->addWidget(m_fgBrushButton);
    singleRow->addWidget(m_bgBrushButton);
    // The single colour box shows one swatch shared by both of its brushes, while the dual box
    // below shows a separate swatch for each colour.
    singleRow->addWidget(m_anchorColorLabel);
    singleLayout->addLayout(singleRow);
    m_colorRangeSlider =
        new VxSlider(this, tr("Color Range"), QString(), 1, 50, 10, QStringLiteral("%3.0f"), false);
    m_colorRangeSlider->setToolTip(
        tr("This slider allows you to determine the spectrum of shades \n"
           "affected within the image based on the main color selection."));
    auto* rangeRow = row(6, 0, 6, 3);
    rangeRow->addWidget(m_colorRangeSlider);
    singleLayout->addLayout(rangeRow);
    brushesLayout->addWidget(m_singleColorBox);

    m_dualColorBox = new QGroupBox(tr("Dual Color Selection"));
    m_dualColorBox->setFixedWidth(142);
    m_dualColorBox->setToolTip(tr(
        "<p>The Dual Color Selection brush allows you to brush out the finer structures, such as "
        "hair, in your image, based on the foreground and background colors that you "
        "specified.</p>"));
    auto* dualRow = row(0, 0, 0, 2);
    dualRow->addWidget(m_dualBrushButton);
    dualRow->addWidget(m_fgColorLabel);
    dualRow->addWidget(m_bgColorLabel);
    m_dualColorBox->setLayout(dualRow);
    brushesLayout->addWidget(m_dualColorBox);
}

// Appends the Fills and Reset boxes to the panel's column. The fill buttons are tools from
// m_toolGroup and stay checked while in use; the reset buttons are made here and are plain push
// buttons.
void MyMainWindow::buildFillBoxes(QVBoxLayout* contentLayout) {
    // "Fills"
    auto* fillsBox = new QGroupBox(tr("Fills"));
    fillsBox->setFixedWidth(152);
    fillsBox->setWhatsThis(
        tr("The fill tools allow you to flood fill all of your image or just a "
           "portion of your image with the selected tri-map color. The selected "
           "area needs to be an enclosed area."));
    auto* fillsRow = row(5, 3, 5, 3);
    fillsRow->addWidget(m_keepFillButton);
    fillsRow->addWidget(m_cutFillButton);
    fillsRow->addWidget(m_computeFillButton);
    fillsBox->setLayout(fillsRow);
    contentLayout->addWidget(fillsBox);

    // "Reset"
    auto* resetBox = new QGroupBox(tr("Reset"));
    resetBox->setFixedWidth(152);
    resetBox->setWhatsThis(
        tr("The reset tools allow you to reset your entire image to the selected "
           "tri-map color. Using this feature will erase any previous selections "
           "made."));
    // The reset buttons are not checkable, so the group's exclusivity has no effect on them. What
    // the group provides is one place to receive their clicks, with an id for each.
    m_fillAllGroup = new QButtonGroup(this);
    m_keepAllButton = makeToolButton(QStringLiteral(":/resources/set_green.png"),
                                     tr("Fill All with KEEP"), false);
    m_cutAllButton =
        makeToolButton(QStringLiteral(":/resources/set_red.png"), tr("Fill All with CUT"), false);
    m_computeAllButton = makeToolButton(QStringLiteral(":/resources/set_blue.png"),
                                        tr("Fill All with COMPUTE"), false);
    // The ids follow the order keep, cut, compute, as do the brushes (0 to 2) and the fills (3 to
    // 5) in m_toolGroup. Keep that order if the buttons are rearranged.
    m_fillAllGroup->addButton(m_keepAllButton, 0);
    m_fillAllGroup->addButton(m_cutAllButton, 1);
    m_fillAllGroup->addButton(m_computeAllButton, 2);
    auto* resetRow = row(5, 3, 5, 3);
    resetRow->addWidget(m_keepAllButton);
    resetRow->addWidget(m_cutAllButton);
    resetRow->addWidget(m_computeAllButton);
    resetBox->setLayout(resetRow);
    contentLayout->addWidget(resetBox);
}

// Builds the mask sliders and the foreground colour box inside m_adjustBox. The panel is complete
// but hidden when it is returned, so its sliders can be used through their members before it is
// ever shown.
QGroupBox* MyMainWindow::buildAdjustmentPanel() {
    m_adjustBox = new QGroupBox;
    m_adjustBox->setFixedWidth(152);
    auto* adjustLayout = new QVBoxLayout(m_adjustBox);
    adjustLayout->setContentsMargins(5, 5, 5, 5);
    adjustLayout->setSpacing(2);
    auto* maskAdjustBox = new QGroupBox(tr("Mask Adjustment"));
    maskAdjustBox->setFixedWidth(142);
    auto* maskAdjustLayout = new QVBoxLayout(maskAdjustBox);
    maskAdjustLayout->setContentsMargins(7, 5, 7, 5);
    maskAdjustLayout->setSpacing(2);
    // Hardness and strength pass true as the last argument, which goes on to VxSlider as its
    // tracking flag; recovery and desaturation pass false.
    m_hardnessSlider =
        adjustmentSlider(this, tr("Mask Hardness"), "HRD",
                         tr("Determines how hard your mask is applied to subject edges in "
                            "your \nimage. The higher the "
                            "value the harder edges will be. The lower the \nvalue the softer "
                            "(more feathered) edges "
                            "will be."),
                         true);
    m_strengthSlider = adjustmentSlider(
        this, tr("Mask Strength"), "SHF",
        tr("Determine the brightness of the mask. Increasing this parameter will \ngive you more "
           "detail by making the weaker mask details stronger."),
        true);
    maskAdjustLayout->addWidget(m_hardnessSlider);
    maskAdjustLayout->addWidget(m_strengthSlider);
    adjustLayout->addWidget(maskAdjustBox);
    adjustLayout->addWidget(buildForegroundColorBox());
    // m_fgColorBox is set inside buildForegroundColorBox, so this line must follow that call.
    // Disabling the box greys out its check box and both sliders in one step.
    m_fgColorBox->setEnabled(false);
    // An explicit hide holds when the window itself is shown, so the panel takes no room in the
    // column until other code calls show on it.
    m_adjustBox->hide();
    return m_adjustBox;
}

// Stores the box in m_fgColorBox as well as returning it, because buildAdjustmentPanel both
// inserts it and disables it.
QGroupBox* MyMainWindow::buildForegroundColorBox() {
    m_fgColorBox = new QGroupBox(tr("Foreground Color"));
    m_fgColorBox->setFixedWidth(142);
    auto* fgLayout = new QVBoxLayout(m_fgColorBox);
    fgLayout->setContentsMargins(7, 5, 7, 5);
    fgLayout->setSpacing(2);
    auto* keepOnly = new QLabel(tr("(For KEEP view only)"));
    QFont kf = keepOnly->font();
    kf.setPointSize(7);
    kf.setItalic(true);
    keepOnly->setFont(kf);
    fgLayout->addWidget(keepOnly);
    fgLayout->addSpacing(2);
    m_hqRecoveryCheck = new QCheckBox(tr("High Quality (slow)"));
    QFont hf = m_hqRecoveryCheck->font();
    hf.setPointSize(7);
    m_hqRecoveryCheck->setFont(hf);
    m_hqRecoveryCheck->setToolTip(
        tr("Enable high-quality (but very slow) foreground recovery "
           "computation."));
    m_hqRecoveryCheck->setChecked(false);
    fgLayout->addWidget(m_hqRecoveryCheck);
    // The slider is created as a child of the window and moves into this box when fgLayout adds
    // it, so m_recoverySlider must not be deleted separately.
    m_recoverySlider = adjustmentSlider(
        this, tr("Recovery"), "RCV",
        tr("Revives the color of your foreground in weaker or more transparent areas."), false);
    m_desatSlider =
        adjustmentSlider(this, tr("Desaturation"), "DST",
                         tr("Desaturates the edges of your mask (in weaker or more transparent "
                            "\nareas) to help with "
                            "color contamination and blending."),
                         false);
    fgLayout->addWidget(m_recoverySlider);
    fgLayout->addWidget(m_desatSlider);
    return m_fgColorBox;
}

// Lays out the main view buttons on the left, then the second set, the split buttons and the logo.
// The second set is hidden at first and leaves no gap.
QHBoxLayout* MyMainWindow::buildViewBar() {
    auto* topRow = new QHBoxLayout;
    auto* mainViewRow = new QHBoxLayout;
    mainViewRow->setSpacing(0);
    mainViewRow->setAlignment(Qt::AlignLeft);
    auto* view2Row = new QHBoxLayout;
    view2Row->setSpacing(0);
    view2Row->setAlignment(Qt::AlignLeft);
    buildViewButtons(mainViewRow, view2Row);
    // The stretch is added after buildViewButtons has filled the row, so that it lies to the right
    // of the buttons and keeps them together at the left.
    mainViewRow->addStretch();
    topRow->addLayout(mainViewRow);

    auto* topRight = new QHBoxLayout;
    topRight->addLayout(view2Row);
    topRight->addStretch();
    topRight->addLayout(buildSplitButtons());
    topRight->addSpacing(7);
    auto* logoRow = new QHBoxLayout;
    logoRow->setAlignment(Qt::AlignRight);
    logoRow->setContentsMargins(0, 0, 1, 2);
    m_logoLabel = new QLabel;
    m_logoLabel->setObjectName(QStringLiteral("logoLabel"));
    // QLabel does not scale its pixmap by default, so a logo larger than 60 by 24 would be
    // cropped.
    m_logoLabel->setMaximumSize(60, 24);
    m_logoLabel->setPixmap(QPixmap(QStringLiteral(":/resources/vxlogo.png")));
    logoRow->addWidget(m_logoLabel);
    topRight->addLayout(logoRow);
    topRow->addLayout(topRight);
    return topRow;
}

// Creates each view's button twice, one for each row, and appends them to the layouts it is given.
// Both copies share text, tip and help and differ only in shortcut and group.
void MyMainWindow::buildViewButtons(QHBoxLayout* mainViewRow, QHBoxLayout* view2Row) {
    struct ViewDef {
        QString text, tip, whatsThis;
        const char* shortcut;
        const char* shortcut2;
        bool narrow;
    };
    // The index in this table is the view's id in both groups: Image 0, Trimap 1, Mask 2, Keep 3,
    // Cut 4. An id therefore means the same view whichever row was clicked. mainMembers below must
    // list its pointers in the same order.
    const ViewDef views[5] = {
        {tr("Image"), tr("(1) Original image view."),
         tr("Displays the original image without any selections, fills, or masks"), "Ctrl+1",
         "Ctrl+Shift+1", false},
        {tr("Trimap"), tr("(2) Trimap image view."),
         tr("Displays the Green (keep), Red (cut), and Blue (compute) color selections."), "Ctrl+2",
         "Ctrl+Shift+2", false},
        {tr("Mask"), tr("(3) Mask view."),
         tr("Displays the results of your mask after you have processed your selections."),
         "Ctrl+3", "Ctrl+Shift+3", true},
        {tr("Keep"), tr("(4) View of the kept image elements."),
         tr("Displays the results of your keep selection after processing."), "Ctrl+4",
         "Ctrl+Shift+4", true},
        {tr("Cut"), tr("(5) View of the removed image elements."),
         tr("Displays the results of your cut selection after processing."), "Ctrl+5",
         "Ctrl+Shift+5", true},
    };
    m_viewGroup = new QButtonGroup(this);
    m_viewGroup->setExclusive(true);
    // A separate exclusive group lets the second row hold its own choice; with a single group,
    // picking a view in one row would release the button in the other.
    m_view2Group = new QButtonGroup(this);
    m_view2Group->setExclusive(true);
    QToolButton** mainMembers[5] = {&m_imageViewButton, &m_trimapViewButton, &m_maskViewButton,
                                    &m_keepViewButton, &m_cutViewButton};
    for (int id = 0; id < 5; ++id) {
        const ViewDef& v = views[id];
        *mainMembers[id] =
            makeViewButton(v.text, v.tip, v.whatsThis, QLatin1String(v.shortcut), v.narrow);
        m_viewGroup->addButton(*mainMembers[id], id);
        mainViewRow->addWidget(*mainMembers[id]);
        m_view2Buttons[id] =
            makeViewButton(v.text, v.tip, v.whatsThis, QLatin1String(v.shortcut2), v.narrow);
        m_view2Group->addButton(m_view2Buttons[id], id);
        view2Row->addWidget(m_view2Buttons[id]);
        // Qt ignores the shortcuts of hidden buttons, so Ctrl+Shift+1 to Ctrl+Shift+5 work only
        // while the second row is shown.
        m_view2Buttons[id]->hide();
    }
    // Trimap, id 1, is the starting choice of the main row; the second row starts with none
    // checked. setChecked emits toggled but not clicked, so code listening for clicks is not run
    // by this line.
    m_trimapViewButton->setChecked(true);
}

// Creates the three split buttons and returns their row. The group keeps Qt's default exclusivity,
// so at most one is checked, and none is checked here.
QHBoxLayout* MyMainWindow::buildSplitButtons() {
    auto* splitRow = new QHBoxLayout;
    splitRow->setSpacing(0);
    splitRow->setAlignment(Qt::AlignRight);
    m_splitGroup = new QButtonGroup(this);
    struct SplitDef {
        QToolButton** member;
        const char* icon;
        QString tip;
        const char* shortcut;
    };
    // Ids follow the table's order and are not pane counts: 0 is one view, 1 is two views and 2 is
    // four views.
    const SplitDef splits[3] = {
        {&m_split1Button, ":/resources/window.png",
         tr("Switch from split screen preview \nback to one screen view."), "8"},
        {&m_split2Button, ":/resources/window_split_hor.png",
         tr("Split the preview to two side-by-side views."), "9"},
        {&m_split4Button, ":/resources/window_split_4way.png",
         tr("Split the preview into four differnt views: \n  - top-left, current view (before the "
            "split), \n  - top-right, Mask view,\n  - bottom-left, Original Image view,\n  - "
            "bottom-right, Keep view. \nOnly the top-left view can be switched."),
         "0"},
    };
    for (int id = 0; id < 3; ++id) {
        auto* b = new QToolButton;
        b->setIcon(QIcon(QLatin1String(splits[id].icon)));
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setFixedSize(36, 24);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        b->setToolTip(splits[id].tip);
        b->setWhatsThis(QString());
        b->setShortcut(QKeySequence(QLatin1String(splits[id].shortcut)));
        *splits[id].member = b;
        m_splitGroup->addButton(b, id);
        splitRow->addWidget(b);
    }
    return splitRow;
}

// Creates only the first pane, in the top left cell. m_paneFrame and m_paneGrid are kept as
// members, so further panes can be added to the same grid later.
QFrame* MyMainWindow::buildPaneArea(QImage* viewImage) {
    m_paneFrame = new QFrame;
    m_paneFrame->setObjectName(QStringLiteral("paneFrame"));
    m_paneFrame->setFrameShape(QFrame::StyledPanel);
    m_paneGrid = new QGridLayout(m_paneFrame);
    m_views[0] = new ImageView(viewImage, this);
    m_views[0]->setWhatsThis(
        tr("The Preview area displays the original and processed preview of the "
           "image. The view tabs offer multiple ways to view your image in the "
           "Preview area."));
    m_paneGrid->addWidget(m_views[0], 0, 0);
    return m_paneFrame;
}

// Builds the bottom row: menu button, progress bar and status text, then Cancel and OK. The menu
// button has no menu yet; createMenu attaches it, so it must run after this.
QFrame* MyMainWindow::buildButtonRow() {
    auto* bottomRow = new QFrame;
    bottomRow->setObjectName(QStringLiteral("bottomRow"));
    bottomRow->setFrameShape(QFrame::StyledPanel);
    bottomRow->setMinimumWidth(640);
    bottomRow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* bottomLayout = new QHBoxLayout(bottomRow);
    // The side margins come from the current widget style, while the top and bottom margins are
    // fixed at 3 and 2.
    const int lm = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    const int rm = style()->pixelMetric(QStyle::PM_LayoutRightMargin);
    bottomLayout->setContentsMargins(lm, 3, rm, 2);
    m_menuButton = new QToolButton;
    m_menuButton->setText(tr("Menu..."));
    m_menuButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // InstantPopup opens the menu as soon as the button is pressed, without triggering an action
    // of the button's own.
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setAutoRaise(true);
    m_menuButton->setFixedSize(92, 25);
    m_menuButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_menuButton->setToolTip(tr("More options"));
    m_menuButton->setShortcut(QKeySequence(QStringLiteral("O")));
    bottomLayout->addWidget(m_menuButton);
    // This stretch and the one after the status label share the spare width, which centres the
    // progress bar and the text between the menu button and Cancel.
    bottomLayout->addStretch();
    m_progressBar = new QProgressBar;
    // While hidden, the bar takes no room and the status label stands alone in the middle.
    m_progressBar->hide();
    bottomLayout->addWidget(m_progressBar);
    m_statusLabel = new QLabel;
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    bottomLayout->addWidget(m_statusLabel);
    bottomLayout->addStretch();
    m_cancelButton = new QPushButton(tr("Cancel"));
    m_cancelButton->setFixedSize(92, 27);
    m_cancelButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_cancelButton->setToolTip(tr("(Esc) Cancel Nimbra and do not save changes."));
    m_cancelButton->setShortcut(QKeySequence(QStringLiteral("Esc")));
    // Cancel and OK both give up auto-default, so that plain Return stays with Compute Mask; OK
    // answers to Ctrl+Return instead.
    m_cancelButton->setAutoDefault(false);
    m_okButton = new QPushButton(tr("OK"));
    m_okButton->setFixedSize(92, 27);
    m_okButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_okButton->setToolTip(tr("(Ctrl-Enter) Close Orvex Nimbra and apply the extraction."));
    m_okButton->setShortcut(QKeySequence(QStringLiteral("Ctrl+Return")));
    m_okButton->setAutoDefault(false);
    bottomLayout->addWidget(m_cancelButton);
    bottomLayout->addWidget(m_okButton);
    return bottomRow;
}
