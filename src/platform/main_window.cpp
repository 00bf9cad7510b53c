/*
 * Builds the frameless main window and keeps its widgets in step with what the program feeds it:
 * pictures, captions, the connection status line, the bill list 超级列表框1 and the details box 编辑框1.
 * Three timers take turns cycling the text advertisements' colours, and each step stops all three
 * and starts the next. Left presses on the advertisements pass through the event filter, which
 * opens their links or, when web_url rejects a link, the feedback window. The tray icon is made on
 * demand when tray_probe_ reports a tray, and closing the window hides or minimises it unless
 * allow_close ran first. User choices leave the window as the signals announce_toggled,
 * voice_changed, exit_requested and first_activated.
 */
#include "platform/main_window.h"

#include "platform/app_look.h"
#include "platform/click_sound.h"
#include "platform/feedback_window.h"
#include "platform/picture_box.h"
#include "ui_main_window.h"

#include <QCloseEvent>
#include <QColorDialog>
#include <QFontDialog>
#include <QGraphicsDropShadowEffect>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

namespace qinghe {
namespace {

const QString kTrayTip = QStringLiteral("青禾微信收款监控");
const QString kAdvertisementCaption = QStringLiteral("文字广告位招租，有意点击联系客服！");
// Each colour step lasts this long, so a full cycle of the three steps takes 1.5 seconds.
constexpr int kColourStepMs = 500;

// Colours of the text advertisements.
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kYellow(255, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kWhite(255, 255, 255);

// One step of the colour cycle: the colours of the three labels, and the timer that runs next.
struct ColourStep {
    QColor first;
    QColor second;
    QColor third;
    // Index into colour_timers_ of the timer that colour_step starts after this step, from 0 to 2.
    int next_timer;
};

// Indexed by the timer that fired: each label goes blue, green, yellow, starting one apart.
const std::array<ColourStep, 3> kColourSteps{{
    {kBlue, kGreen, kYellow, 1},
    {kGreen, kYellow, kBlue, 2},
    {kYellow, kBlue, kGreen, 0},
}};

// The voice number of each entry of 发言人设置, in list order.
constexpr std::array<int, 5> kVoiceNumbers{0, 1, 3, 4, 5};

// Controls on the dark background read white; the bill list and the details box are light
// panels with dark text. Colours of labels are set through palettes, not here, so that the
// advertisements' colours and the details' colour stay in the code's hands.
const char* const kStyleSheet = R"(
QPushButton {
    color: white; background: rgba(255, 255, 255, 0.12);
    border: 1px solid rgba(255, 255, 255, 0.35); border-radius: 4px; padding: 2px 6px;
}
QPushButton:hover { background: rgba(255, 255, 255, 0.22); }
QPushButton:pressed { background: rgba(255, 255, 255, 0.30); }
QComboBox {
    color: #10302e; background: #f4f8f7; border: 1px solid #9fbcb8; border-radius: 4px;
    padding: 1px 6px;
}
QComboBox::drop-down { border: none; width: 20px; }
QComboBox::down-arrow { image: url(:/qinghe/combo_arrow.png); }
QComboBox QAbstractItemView { color: #10302e; background: white; selection-background-color: #2e9d5b; }
QTableWidget {
    color: #13211f; background: #ffffff; alternate-background-color: #eef5f3;
    gridline-color: #d6e2df; border: none; border-radius: 6px;
    selection-background-color: #2e9d5b; selection-color: white;
}
QHeaderView::section {
    color: white; background: #2b6e62; border: none; border-right: 1px solid #3f8a7c;
    padding: 4px 6px; font-weight: bold;
}
)";

// Works on a copy: the text, window-text and button-text roles turn white, so widgets without a
// colour of their own read white on the dark background.
QPalette white_text_palette(QPalette palette) {
    palette.setColor(QPalette::WindowText, kWhite);
    palette.setColor(QPalette::Text, kWhite);
    palette.setColor(QPalette::ButtonText, kWhite);
    return palette;
}

// Only WindowText changes, which is the role labels draw their text in; the rest of the widget's
// palette stays as it was.
void set_text_colour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

// Maps a severity to the status line's colour: green for ok, amber for waiting and red for
// problem.
QColor severity_colour(ConnectionSeverity severity) {
    switch (severity) {
    case ConnectionSeverity::ok:
        return QColor(0x6e, 0xe7, 0x9a);
    case ConnectionSeverity::waiting:
        return QColor(0xfb, 0xd3, 0x4d);
    case ConnectionSeverity::problem:
        return QColor(0xff, 0x7a, 0x7a);
    }
    // Reached only for a value outside the three enumerators; such a status reads white.
    return kWhite;
}

} // namespace

// tray_probe_ defaults to the platform's tray check and url_opener_ to system_url_opener, and both
// can be replaced later through their setters.
MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::MainWindow>()), url_opener_(system_url_opener()),
      tray_probe_([] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
    load_app_resources();
    preload_click_sound();
    ui_->setupUi(this);
    // With no system title bar, 公共 serves as the drag handle in eventFilter, and the right-click
    // menu on it gives access to the tray menu.
    setWindowFlag(Qt::FramelessWindowHint);
    apply_window_look(*this, QStringLiteral("MainWindow"), QSize(914, 662), kStyleSheet);
    move(50, 50);
    setPalette(white_text_palette(palette()));
    // If the background fails to load, background_ stays null and paintEvent fills a flat dark
    // colour instead.
    background_.load(QStringLiteral(":/qinghe/main_background.jpg"));

    // The title bar: the window title over the welcome line, which takes the presses that drag.
    // A title longer than its place (a long nickname) ends in "…" rather than running under
    // the welcome line.
    ui_->标题->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The width is read on each call, so a later resize of 标题 is not re-elided until the title
    // changes.
    const auto show_title = [this](const QString& title) {
        ui_->标题->setText(
            ui_->标题->fontMetrics().elidedText(title, Qt::ElideRight, ui_->标题->width()));
    };
    show_title(windowTitle());
    // Every change of windowTitle re-runs the elision, so callers only need to set the window
    // title.
    connect(this, &QWidget::windowTitleChanged, this, show_title);
    ui_->公共->installEventFilter(this);
    // With CustomContextMenu, right-clicks emit customContextMenuRequested, which build_tray_menu
    // connects to a popup of the tray menu.
    ui_->公共->setContextMenuPolicy(Qt::CustomContextMenu);

    ui_->图片框1->setStyleSheet(QStringLiteral("background: white; border-radius: 6px;"));
    ui_->汇总1->setText(QString());
    // The status line shows 正在准备 in the waiting colour until set_connection_status is called
    // again.
    set_connection_status(QStringLiteral("正在准备"), ConnectionSeverity::waiting);

    QHeaderView* header = ui_->超级列表框1->horizontalHeader();
    // Columns keep widths the user can drag, and the last section stretches to fill the table.
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    header->setHighlightSections(false);
    const std::array<int, 5> widths{56, 90, 150, 150};
    // Only the first four columns get a fixed width; the stretched last section takes what
    // remains.
    for (int column = 0; column < 4; ++column) {
        ui_->超级列表框1->setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
    }
    ui_->超级列表框1->verticalHeader()->setVisible(false);
    ui_->超级列表框1->setFont(app_font(10));

    // The details box: a white page, dark text until the user picks another colour. Its colour
    // goes through its own style sheet (a palette would lose against the window's style sheet).
    ui_->编辑框1->setFont(app_font(10));
    // The box is selectable but not editable, so the user can copy the bill details but cannot
    // change them.
    ui_->编辑框1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ui_->画板1->setStyleSheet(
        QStringLiteral("QFrame#画板1 { background: white; border-radius: 6px; }"));
    // Insets the box by 6, 4, 4 and 4 pixels so the rounded panel shows around it. For a 300 x 200
    // panel, the box gets 290 x 192 at (6, 4).
    ui_->编辑框1->setGeometry(ui_->画板1->rect().adjusted(6, 4, -4, -4));
    // Also stores the colour in details_colour_, so the colour dialog opens on it, and paints the
    // picker button with it.
    apply_details_colour(QColor(0x13, 0x21, 0x1f));

    // These lists share indexes with text_ad_links_ and picture_ad_links_: advertisement i opens
    // link i.
    text_ads_ = {ui_->文字广告1, ui_->文字广告2, ui_->文字广告3};
    picture_ads_ = {ui_->图片广告1, ui_->图片广告2, ui_->图片广告3};
    const QPixmap placeholder(QStringLiteral(":/qinghe/advertisement_placeholder.png"));
    for (std::size_t i = 0; i < 3; ++i) {
        QFont ad_font = app_font(10);
        ad_font.setBold(true);
        text_ads_[i]->setFont(ad_font);
        text_ads_[i]->setText(kAdvertisementCaption);
        // Red lasts until the first colour step, 500 ms after construction, unless 选择框2 turns
        // flashing off before then.
        set_text_colour(*text_ads_[i], kRed);
        // A soft light halo keeps the blue step readable on the dark strip.
        auto* halo = new QGraphicsDropShadowEffect(text_ads_[i]);
        halo->setOffset(0, 0);
        halo->setBlurRadius(8);
        halo->setColor(QColor(255, 255, 255, 150));
        text_ads_[i]->setGraphicsEffect(halo);
        // The filter routes left presses on each caption and each picture to open_advertisement.
        text_ads_[i]->installEventFilter(this);
        picture_ads_[i]->setPixmap(placeholder);
        picture_ads_[i]->installEventFilter(this);
    }
    // One empty link per advertisement, so eventFilter can index the lists before
    // set_advertisement_links has run.
    text_ad_links_ = QStringList(3, QString());
    picture_ad_links_ = QStringList(3, QString());

    const std::array<QString, 3> timer_names{QStringLiteral("时钟1"), QStringLiteral("时钟2"),
                                             QStringLiteral("时钟3")};
    for (std::size_t i = 0; i < 3; ++i) {
        auto* timer = new QTimer(this);
        timer->setObjectName(timer_names[i]);
        timer->setInterval(kColourStepMs);
        // The index is captured by value, so each timer calls colour_step with its own position in
        // kColourSteps.
        connect(timer, &QTimer::timeout, this, [this, i] { colour_step(static_cast<int>(i)); });
        colour_timers_[i] = timer;
    }
    // Only 时钟1 runs at first; each colour_step hands over to the next timer, so one timer runs at
    // a time while flashing is on.
    colour_timers_[0]->start();

    build_tray_menu();
    connect_controls();
}

MainWindow::~MainWindow() {
    // The tray icon belongs to this window; take it off the tray before the window goes.
    remove_tray_icon();
}

// 显示 brings the window back, while 关闭 only emits exit_requested and leaves ending the program to
// whoever listens.
void MainWindow::build_tray_menu() {
    tray_menu_ = new QMenu(this);
    tray_menu_->setObjectName(QStringLiteral("菜单"));
    QAction* show_action = tray_menu_->addAction(QStringLiteral("显示"));
    show_action->setObjectName(QStringLiteral("显示"));
    QAction* close_action = tray_menu_->addAction(QStringLiteral("关闭"));
    close_action->setObjectName(QStringLiteral("关闭"));
    connect(show_action, &QAction::triggered, this, &MainWindow::show_from_tray);
    connect(close_action, &QAction::triggered, this, &MainWindow::exit_requested);
    // The same menu on the title bar, so that "关闭" stays within reach on a desktop without a
    // system tray.
    connect(ui_->公共, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { tray_menu_->popup(ui_->公共->mapToGlobal(at)); });
}

// Each click plays the click sound before acting; the announce box and the voice list report
// through signals, and each slider mirrors its value into its label.
void MainWindow::connect_controls() {
    connect(ui_->图形按钮15, &QPushButton::clicked, this, [this] {
        play_click_sound();
        put_away();
    });
    connect(ui_->选择框1, &QCheckBox::clicked, this, [this](bool checked) {
        play_click_sound();
        // The window keeps no copy of the state; announce_checked reads the box directly.
        emit announce_toggled(checked);
    });
    connect(ui_->选择框2, &QCheckBox::clicked, this, [this](bool checked) {
        play_click_sound();
        // 选择框2 turns the advertisement colour cycle on or off.
        set_flashing(checked);
    });
    // Only the user's choice (activated) changes the voice; select_voice_index does not.
    connect(ui_->发言人设置, &QComboBox::activated, this, [this](int index) {
        // An index outside kVoiceNumbers sends no voice_changed and leaves voice_number_
        // unchanged.
        if (index < 0 || index >= static_cast<int>(kVoiceNumbers.size())) {
            return;
        }
        // The list position maps to a voice number through kVoiceNumbers: position 2 gives voice 3
        // and position 4 gives voice 5.
        voice_number_ = kVoiceNumbers[static_cast<std::size_t>(index)];
        emit voice_changed(voice_number_);
    });
    const std::array<std::pair<QSlider*, QLabel*>, 3> sliders{{
        {ui_->音量设置, ui_->音量设置值},
        {ui_->语速设置, ui_->语速设置值},
        {ui_->音调设置, ui_->音调设置值},
    }};
    for (const auto& [slider, value] : sliders) {
        // Each label starts with its slider's current value and follows every change; the label is
        // the connection's context, so the connection ends when the label is destroyed.
        value->setText(QString::number(slider->value()));
        connect(slider, &QSlider::valueChanged, value,
                [label = value](int position) { label->setText(QString::number(position)); });
    }
    connect(ui_->图形按钮8, &QPushButton::clicked, this, &MainWindow::choose_details_font);
    connect(ui_->颜色选择器1, &QPushButton::clicked, this, &MainWindow::choose_details_colour);
}

// Pictures and captions ----------------------------------------------------------------------

void MainWindow::set_picture(const QByteArray& image) {
    show_picture(*ui_->图片框1, image);
}

void MainWindow::set_welcome_text(const QString& text) {
    ui_->公共->setText(text);
}

void MainWindow::set_nickname(const QString& text) {
    ui_->用户名称->setText(text);
}

void MainWindow::set_summary(const QString& text) {
    ui_->汇总1->setText(text);
}

void MainWindow::set_version_text(const QString& text) {
    ui_->版本号的->setText(text);
}

void MainWindow::set_voice_status(const QString& text) {
    ui_->语音状态->setText(text);
}

QString MainWindow::voice_status() const {
    return ui_->语音状态->text();
}

void MainWindow::set_connection_status(const QString& text, ConnectionSeverity severity) {
    // The dot prefixes only the shown text; the tooltip carries the bare text, and the dot and
    // text share the severity colour.
    ui_->连接状态->setText(QStringLiteral("● ") + text);
    ui_->连接状态->setToolTip(text);
    set_text_colour(*ui_->连接状态, severity_colour(severity));
}

// Bills --------------------------------------------------------------------------------------

void MainWindow::set_details(const QString& text) {
    // Replaces all of the details, where append_details adds to the end.
    ui_->编辑框1->setPlainText(text);
}

void MainWindow::append_details(const QString& text) {
    QPlainTextEdit* edit = ui_->编辑框1;
    // A separate cursor inserts at the end without moving the user's cursor or selection. The text
    // goes in as given, with no line break added.
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    // Scrolls to the newest text after each append.
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
}

// Cells beyond the column count are dropped and missing ones become empty. For example, with three
// columns, cells {"1", "A"} give a row reading 1, A and an empty third cell.
void MainWindow::append_row(const QStringList& cells) {
    QTableWidget* list = ui_->超级列表框1;
    const int row = list->rowCount();
    list->insertRow(row);
    for (int column = 0; column < list->columnCount(); ++column) {
        auto* item = new QTableWidgetItem(column < cells.size() ? cells[column] : QString());
        // Without ItemIsEditable, a double-click cannot change a bill.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        list->setItem(row, column, item);
    }
    list->scrollToBottom();
}

// Returns the first row, searching from the top, whose cell in column equals text exactly. It
// returns -1 when the column is out of range or nothing matches.
int MainWindow::find_row(int column, const QString& text) const {
    const QTableWidget* list = ui_->超级列表框1;
    if (column < 0 || column >= list->columnCount()) {
        return -1;
    }
    for (int row = 0; row < list->rowCount(); ++row) {
        const QTableWidgetItem* item = list->item(row, column);
        // A cell with no item counts as empty text, so searching for an empty text can match it.
        if ((item != nullptr ? item->text() : QString()) == text) {
            return row;
        }
    }
    return -1;
}

int MainWindow::row_count() const {
    return ui_->超级列表框1->rowCount();
}

// Settings -----------------------------------------------------------------------------------

bool MainWindow::announce_checked() const {
    return ui_->选择框1->isChecked();
}

void MainWindow::select_voice_index(int index) {
    // Accepts -1, which clears the selection, up to the last entry; any other index leaves the
    // list unchanged.
    if (index < -1 || index >= ui_->发言人设置->count()) {
        return;
    }
    ui_->发言人设置->setCurrentIndex(index);
}

QString MainWindow::volume_text() const {
    return QString::number(ui_->音量设置->value());
}

QString MainWindow::speed_text() const {
    return QString::number(ui_->语速设置->value());
}

QString MainWindow::pitch_text() const {
    return QString::number(ui_->音调设置->value());
}

void MainWindow::apply_details_font(const QFont& font) {
    // Face and size only: the box keeps its own weight and style.
    QFont details = ui_->编辑框1->font();
    // Uses the chosen font's family list, or its single family when that list is empty.
    details.setFamilies(font.families().isEmpty() ? QStringList{font.family()} : font.families());
    // A point size is used first and a pixel size only when no point size is set; with neither,
    // the box keeps its size.
    if (font.pointSizeF() > 0) {
        details.setPointSizeF(font.pointSizeF());
    } else if (font.pixelSize() > 0) {
        details.setPixelSize(font.pixelSize());
    }
    ui_->编辑框1->setFont(details);
}

void MainWindow::apply_details_colour(const QColor& colour) {
    // An invalid colour is ignored, leaving both details_colour_ and the picker unchanged.
    if (!colour.isValid()) {
        return;
    }
    details_colour_ = colour;
    ui_->编辑框1->setStyleSheet(
        QStringLiteral("QPlainTextEdit { color: %1; background: white; border: none; }")
            .arg(colour.name()));
    show_colour_on_picker(colour);
}

void MainWindow::show_colour_on_picker(const QColor& colour) {
    ui_->颜色选择器1->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: %1; border: 2px solid white; border-radius: 4px; }")
            .arg(colour.name()));
}

// The dialog opens on the box's current font, and cancelling it leaves the font unchanged.
void MainWindow::choose_details_font() {
    play_click_sound();
    bool confirmed = false;
    const QFont chosen =
        QFontDialog::getFont(&confirmed, ui_->编辑框1->font(), this, QStringLiteral("明细字体"));
    if (confirmed) {
        apply_details_font(chosen);
    }
}

void MainWindow::choose_details_colour() {
    const QColor chosen =
        QColorDialog::getColor(details_colour_, this, QStringLiteral("明细字体颜色"));
    // An invalid colour means the dialog was cancelled.
    if (chosen.isValid()) {
        apply_details_colour(chosen);
    }
}

// Advertisements -----------------------------------------------------------------------------

void MainWindow::colour_step(int timer_index) {
    // timer_index is the timer that fired. 时钟1 paints blue, green, yellow and starts 时钟2; 时钟2
    // paints green, yellow, blue and starts 时钟3; 时钟3 paints yellow, blue, green and starts 时钟1
    // again.
    const ColourStep& step = kColourSteps[static_cast<std::size_t>(timer_index)];
    set_advertisement_colours(step.first, step.second, step.third);
    // All three timers stop before the next one starts, so only one runs after each step.
    for (QTimer* timer : colour_timers_) {
        timer->stop();
    }
    colour_timers_[static_cast<std::size_t>(step.next_timer)]->start(kColourStepMs);
}

// Off stops the cycle and paints every caption white. On restarts the cycle at 时钟1, whose first
// step comes 500 ms later, so until then the captions keep their current colour.
void MainWindow::set_flashing(bool on) {
    for (QTimer* timer : colour_timers_) {
        timer->stop();
    }
    if (on) {
        colour_timers_[0]->start(kColourStepMs);
    } else {
        set_advertisement_colours(kWhite, kWhite, kWhite);
    }
}

void MainWindow::set_advertisement_colours(const QColor& first, const QColor& second,
                                           const QColor& third) {
    set_text_colour(*text_ads_[0], first);
    set_text_colour(*text_ads_[1], second);
    set_text_colour(*text_ads_[2], third);
}

void MainWindow::set_advertisement_links(const QStringList& text_links,
                                         const QStringList& picture_links) {
    // Entries past the end of a given list become empty, and entries after the third are ignored.
    for (int i = 0; i < 3; ++i) {
        text_ad_links_[i] = i < text_links.size() ? text_links[i] : QString();
        picture_ad_links_[i] = i < picture_links.size() ? picture_links[i] : QString();
    }
}

void MainWindow::set_advertisement_caption(int index, const QString& text) {
    // index counts from 1 to 3; an index out of range or an empty text leaves the caption
    // unchanged.
    if (index < 1 || index > 3 || text.isEmpty()) {
        return;
    }
    text_ads_[static_cast<std::size_t>(index - 1)]->setText(text);
}

bool MainWindow::set_advertisement_picture(int index, const QByteArray& image) {
    // index counts from 1; an index out of range returns false without touching any picture.
    if (index < 1 || index > 3) {
        return false;
    }
    return replace_picture(*picture_ads_[static_cast<std::size_t>(index - 1)], image);
}

FeedbackWindow& MainWindow::feedback_window() {
    // Made on first use as a child of this window, so later calls return the same window and it
    // lives as long as the main window.
    if (feedback_ == nullptr) {
        feedback_ = new FeedbackWindow(this);
    }
    return *feedback_;
}

void MainWindow::set_url_opener(UrlOpener opener) {
    // An empty opener puts system_url_opener back.
    url_opener_ = opener ? std::move(opener) : system_url_opener();
}

void MainWindow::open_advertisement(const QString& link) {
    const QUrl url = web_url(link);
    if (url.isEmpty()) {
        // No link, or one that is not a web page: never hand it to the system (it could name
        // a local program); the user gets the support contact instead.
        FeedbackWindow& feedback = feedback_window();
        feedback.show();
        feedback.raise();
        feedback.activateWindow();
        return;
    }
    url_opener_(url);
}

// Tray ---------------------------------------------------------------------------------------

bool MainWindow::place_tray_icon() {
    // Without a tray nothing is created and false is returned, so put_away then minimises the
    // window rather than hiding it.
    if (!tray_probe_()) {
        return false;
    }
    // The icon is built once; later calls only show it again.
    if (tray_icon_ == nullptr) {
        tray_icon_ = new QSystemTrayIcon(app_icon(), this);
        tray_icon_->setObjectName(QStringLiteral("托盘图标"));
        tray_icon_->setToolTip(kTrayTip);
        tray_icon_->setContextMenu(tray_menu_);
        connect(tray_icon_, &QSystemTrayIcon::activated, this, &MainWindow::handle_tray_activation);
    }
    tray_icon_->show();
    return true;
}

void MainWindow::remove_tray_icon() {
    if (tray_icon_ == nullptr) {
        return;
    }
    tray_icon_->hide();
    tray_icon_->deleteLater();
    // The pointer is cleared at once, so tray_icon_placed reads false and a later place_tray_icon
    // builds a new icon, while the event loop deletes the old one.
    tray_icon_ = nullptr;
}

bool MainWindow::tray_icon_placed() const {
    return tray_icon_ != nullptr;
}

void MainWindow::handle_tray_activation(QSystemTrayIcon::ActivationReason reason) {
    // Only a double-click acts, bringing the window back; a single or middle click does nothing.
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        show_from_tray();
        break;
    case QSystemTrayIcon::Context:
        // The tray opens 菜单 itself (setContextMenu); nothing more to do.
        break;
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
        break;
    }
}

void MainWindow::show_from_tray() {
    if (isMinimized()) {
        // Clears only the minimised bit, keeping any other state such as maximised.
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
}

void MainWindow::set_tray_probe(std::function<bool()> probe) {
    // An empty probe puts the platform's tray check back.
    tray_probe_ =
        probe ? std::move(probe) : [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

void MainWindow::allow_close() {
    // From now on closeEvent accepts every close, so the window really closes.
    close_allowed_ = true;
}

// Events -------------------------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event) {
    if (close_allowed_) {
        event->accept();
        return;
    }
    // Closing never ends the program: it goes on in the tray, and "关闭" in the tray menu ends
    // it.
    event->ignore();
    put_away();
}

// Hides the window to the tray. Without a tray icon a hidden window could never be brought
// back (there is no tray to double-click), so it is minimised to the task bar instead.
void MainWindow::put_away() {
    if (tray_icon_placed()) {
        hide();
    } else {
        showMinimized();
    }
}

void MainWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (background_.isNull()) {
        painter.fillRect(rect(), QColor(0x0e, 0x3a, 0x3d));
    } else {
        // The background is stretched over the whole window, whatever its size.
        painter.drawPixmap(rect(), background_);
    }
    QWidget::paintEvent(event);
}

bool MainWindow::event(QEvent* event) {
    // activated_once_ makes first_activated fire on the first WindowActivate only; later
    // activations pass straight through.
    if (event->type() == QEvent::WindowActivate && !activated_once_) {
        activated_once_ = true;
        emit first_activated();
    }
    return QWidget::event(event);
}

// Only left presses are taken. A press on 公共 starts a system move and one on an advertisement
// opens its link, and each of these is consumed; everything else goes on to QWidget.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress) {
        return QWidget::eventFilter(watched, event);
    }
    const auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() != Qt::LeftButton) {
        return QWidget::eventFilter(watched, event);
    }
    if (watched == ui_->公共) {
        // The window has no frame: the welcome line is where the user takes hold of it.
        if (QWindow* window = windowHandle()) {
            // The window manager drags the frameless window. Without a native window nothing
            // moves, but the press is still consumed.
            window->startSystemMove();
        }
        return true;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (watched == text_ads_[i]) {
            open_advertisement(text_ad_links_[static_cast<int>(i)]);
            return true;
        }
        if (watched == picture_ads_[i]) {
            open_advertisement(picture_ad_links_[static_cast<int>(i)]);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qinghe
