#pragma once

#include <QByteArray>
#include <QWidget>
#include <memory>

namespace Ui {
class FeedbackWindow;
}

namespace qinghe {

/// The support window: the official account's name and picture and how to reach the maker.
/// 375 x 610. Closing it only hides it, so that its owner can show it again.
class FeedbackWindow : public QWidget {
    Q_OBJECT

public:
    explicit FeedbackWindow(QWidget* parent = nullptr);
    ~FeedbackWindow() override;

    /// 透明标签2 := "官方唯一微信号：" followed by `account`.
    void set_official_account(const QString& account);
    /// The official account's picture (图片框1); empty or undecodable bytes keep the picture it
    /// shows (the built-in placeholder until a picture arrived). Whether the new one is shown.
    bool set_official_picture(const QByteArray& image);

private:
    std::unique_ptr<Ui::FeedbackWindow> ui_;
};

} // namespace qinghe
