#include "platform/click_sound.h"

#include "platform/app_look.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

namespace qinghe {
namespace {

std::function<void()>& replacement_player() {
    static std::function<void()> player;
    return player;
}

// Whether a click was asked for while the sound was still loading.
bool play_when_ready = false;

// One effect for the whole program, owned by the application object so that it goes before the
// audio backend does. QSoundEffect loads asynchronously; with no sound device it reports an
// error status and plays nothing.
QSoundEffect* click_effect() {
    static QPointer<QSoundEffect> effect;
    if (effect.isNull()) {
        load_app_resources();
        effect = new QSoundEffect(QCoreApplication::instance());
        effect->setSource(QUrl(QStringLiteral("qrc:/qinghe/click.wav")));
        effect->setLoopCount(1);
        effect->setVolume(0.6f);
        QObject::connect(effect, &QSoundEffect::statusChanged, effect, [] {
            if (play_when_ready && effect->status() == QSoundEffect::Ready) {
                play_when_ready = false;
                effect->play();
            }
        });
    }
    return effect;
}

} // namespace

void preload_click_sound() {
    if (QCoreApplication::instance() != nullptr) {
        click_effect();
    }
}

void play_click_sound() {
    if (const auto& player = replacement_player()) {
        player();
        return;
    }
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    QSoundEffect* effect = click_effect();
    switch (effect->status()) {
    case QSoundEffect::Ready:
        // A click still sounding is left to finish: restarting it (or starting it twice) makes
        // the sound output drop both.
        if (!effect->isPlaying()) {
            effect->play();
        }
        break;
    case QSoundEffect::Null:
    case QSoundEffect::Loading:
        // play() before the sound is loaded would be lost: play it as soon as it is.
        play_when_ready = true;
        break;
    case QSoundEffect::Error:
        break;
    }
}

void set_click_sound_player(std::function<void()> player) {
    replacement_player() = std::move(player);
}

} // namespace qinghe
