#include "platform/click_sound.h"

#include "platform/app_look.h"

#include <QCoreApplication>
#include <QSoundEffect>
#include <QUrl>

namespace qinghe {
namespace {

std::function<void()>& replacement_player() {
    static std::function<void()> player;
    return player;
}

// One effect for the whole program, made on first use and owned by the application object so
// that it goes before the audio backend does. QSoundEffect loads and plays asynchronously; when
// there is no sound device it reports an error status and plays nothing.
QSoundEffect* click_effect() {
    static QSoundEffect* effect = [] {
        load_app_resources();
        auto* made = new QSoundEffect(QCoreApplication::instance());
        made->setSource(QUrl(QStringLiteral("qrc:/qinghe/click.wav")));
        made->setLoopCount(1);
        made->setVolume(0.6f);
        return made;
    }();
    return effect;
}

} // namespace

void play_click_sound() {
    if (const auto& player = replacement_player()) {
        player();
        return;
    }
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    QSoundEffect* effect = click_effect();
    // A click while the last one still sounds starts it again rather than queueing it.
    effect->stop();
    effect->play();
}

void set_click_sound_player(std::function<void()> player) {
    replacement_player() = std::move(player);
}

} // namespace qinghe
