#pragma once

#include "platform/connection_status.h"
#include "platform/web_link.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QTimer;

namespace Ui {
class MainWindow;
}

namespace qinghe {

class FeedbackWindow;

/// The monitor's main window: the QR code (later the avatar), the bill list and details, the
/// voice and display settings, the advertisements and the tray icon. Borderless, 914 x 662.
/// Everything here runs on the UI thread; worker threads reach it through queued calls.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Pictures and captions.
    /// The QR code or the avatar in 图片框1: JPEG, PNG, GIF or BMP bytes, scaled to fit; empty or
    /// undecodable bytes leave it empty.
    void set_picture(const QByteArray& image);
    /// Caption of 公共, the welcome line in the title bar.
    void set_welcome_text(const QString& text);
    /// The account's nickname (用户名称).
    void set_nickname(const QString& text);
    /// The day's summary (汇总1).
    void set_summary(const QString& text);
    /// The version and usage counters (版本号的).
    void set_version_text(const QString& text);
    /// Which voice the announcements are heard in (语音状态), e.g. "语音：离线片段".
    void set_voice_status(const QString& text);
    QString voice_status() const;
    /// The connection to the servers, coloured by how it stands (连接状态).
    void set_connection_status(const QString& text, ConnectionSeverity severity);

    // Bills.
    /// Replaces the whole details text (编辑框1).
    void set_details(const QString& text);
    /// Adds text at the end of the details, as it is (the caller brings its own line breaks).
    void append_details(const QString& text);
    /// Adds a bill row to 超级列表框1: "编号", "金额", "时间", "留言", "对码"; extra cells are
    /// dropped, missing ones left empty. The list scrolls to the new row.
    void append_row(const QStringList& cells);
    /// The first row whose text in `column` equals `text`; -1 when none does or the column does
    /// not exist.
    int find_row(int column, const QString& text) const;
    /// The number of rows of the bill list.
    int row_count() const;

    // Settings.
    /// Whether payments are to be announced (选择框1).
    bool announce_checked() const;
    /// Selects a voice without announcing a change (no voice_changed); -1 clears the selection.
    void select_voice_index(int index);
    /// The voice number sent to the speech service; starts at 0.
    int voice_number() const { return voice_number_; }
    /// The sliders' positions as decimal text.
    QString volume_text() const;
    QString speed_text() const;
    QString pitch_text() const;
    /// The details box's font face and size, as the font dialog sets them.
    void apply_details_font(const QFont& font);
    /// The details box's text colour, as the colour picker sets it.
    void apply_details_colour(const QColor& colour);
    /// The details box's text colour.
    QColor details_colour() const { return details_colour_; }

    // Advertisements (index 1 to 3; other indexes are ignored).
    /// Links of 文字广告1..3 and 图片广告1..3, opened when they are pressed.
    void set_advertisement_links(const QStringList& text_links, const QStringList& picture_links);
    /// Caption of 文字广告N; an empty text keeps the current caption.
    void set_advertisement_caption(int index, const QString& text);
    /// Picture of 图片广告N; empty or undecodable bytes keep the picture it shows (the built-in
    /// placeholder until a picture arrived). Whether the new picture is shown.
    bool set_advertisement_picture(int index, const QByteArray& image);
    /// The one feedback window, shown when an advertisement has no usable link.
    FeedbackWindow& feedback_window();
    /// How links are opened; the system browser unless replaced.
    void set_url_opener(UrlOpener opener);

    // Tray.
    /// Places the tray icon (tip "青禾微信收款监控", menu 菜单). False when the desktop has no
    /// system tray; the window then stays shown and minimises instead of hiding.
    bool place_tray_icon();
    /// Removes the tray icon.
    void remove_tray_icon();
    /// Whether the tray icon is placed.
    bool tray_icon_placed() const;
    /// What a tray event does: double-click shows the window, right click opens the menu (the
    /// tray itself does that), a single click nothing.
    void handle_tray_activation(QSystemTrayIcon::ActivationReason reason);
    /// Shows the window from the tray or the task bar: shown, raised, active.
    void show_from_tray();
    /// Replaces the check for a system tray (tests stand in for a desktop that has one).
    void set_tray_probe(std::function<bool()> probe);
    /// From now on a close request closes the window instead of hiding it. The exit sequence
    /// calls it before QApplication::quit(), which asks every window to close and gives up
    /// when one refuses.
    void allow_close();

signals:
    /// The user chose a voice; the new voice number.
    void voice_changed(int voice_number);
    /// The user ticked or unticked 选择框1.
    void announce_toggled(bool checked);
    /// The user chose "关闭" in the tray menu.
    void exit_requested();
    /// The window became active for the first time.
    void first_activated();

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_tray_menu();
    void put_away();
    void connect_controls();
    void colour_step(int timer_index);
    void set_flashing(bool on);
    void set_advertisement_colours(const QColor& first, const QColor& second, const QColor& third);
    void open_advertisement(const QString& link);
    void choose_details_font();
    void choose_details_colour();
    void show_colour_on_picker(const QColor& colour);

    std::unique_ptr<Ui::MainWindow> ui_;
    QPixmap background_;
    std::array<QTimer*, 3> colour_timers_{};
    std::array<QLabel*, 3> text_ads_{};
    std::array<QLabel*, 3> picture_ads_{};
    QStringList text_ad_links_;
    QStringList picture_ad_links_;
    QMenu* tray_menu_ = nullptr;
    QSystemTrayIcon* tray_icon_ = nullptr;
    FeedbackWindow* feedback_ = nullptr;
    UrlOpener url_opener_;
    std::function<bool()> tray_probe_;
    QColor details_colour_;
    int voice_number_ = 0;
    bool activated_once_ = false;
    bool close_allowed_ = false;
};

} // namespace qinghe
