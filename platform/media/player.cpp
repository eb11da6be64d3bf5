/*
 * Wraps Qt Multimedia for playback. A PlayerItem carries a URL, and a Player owns a QMediaPlayer
 * and loads its current item into it. A PlayerLayer widget attaches a QVideoSink to its player's
 * QMediaPlayer, keeps the newest valid frame and paints it at the rectangle fittedRect computes
 * for its gravity. An item records the QMediaPlayer loading it, so that cancelLoading can stop
 * that load.
 */
#include "platform/media/player.h"

#include <QMediaPlayer>
#include <QPainter>
#include <QVideoSink>

#include <cmath>

namespace veloran::media {

std::shared_ptr<PlayerItem> PlayerItem::create(const QUrl& url)
{
    return std::shared_ptr<PlayerItem>(new PlayerItem(url));
}

void PlayerItem::cancelLoading()
{
    // Only a load still in progress is stopped, by clearing the source; the QPointer is null once
    // that player is gone.
    if (m_loadingIn && m_loadingIn->mediaStatus() == QMediaPlayer::LoadingMedia)
        m_loadingIn->setSource(QUrl());
}

std::shared_ptr<Player> Player::create(std::shared_ptr<PlayerItem> item)
{
    return std::shared_ptr<Player>(new Player(std::move(item)));
}

Player::Player(std::shared_ptr<PlayerItem> item) : m_player(new QMediaPlayer)
{
    replaceCurrentItem(std::move(item));
}

Player::~Player()
{
    // The QMediaPlayer has no parent, so the Player deletes it.
    m_player->stop();
    delete m_player;
}

void Player::play()
{
    if (m_item)
        m_player->play();
}

void Player::pause()
{
    m_player->pause();
}

void Player::setRate(double rate)
{
    // A rate of zero or less pauses and keeps the previous playback rate; any positive rate also
    // starts playback.
    if (rate <= 0) {
        pause();
        return;
    }
    m_player->setPlaybackRate(rate);
    play();
}

double Player::rate() const
{
    // Reports 0 whenever the player is not playing, whatever rate is set.
    return m_player->playbackState() == QMediaPlayer::PlayingState ? m_player->playbackRate() : 0.0;
}

bool Player::isPlaying() const
{
    return m_player->playbackState() == QMediaPlayer::PlayingState;
}

void Player::replaceCurrentItem(std::shared_ptr<PlayerItem> item)
{
    // The old item forgets this player first, so its cancelLoading can no longer reach the new
    // load.
    if (m_item)
        m_item->m_loadingIn = nullptr;
    m_item = std::move(item);
    m_player->stop();
    m_player->setSource(m_item ? m_item->url() : QUrl());
    if (m_item)
        m_item->m_loadingIn = m_player;
}

PlayerLayer::PlayerLayer(std::shared_ptr<Player> player, QWidget* parent)
    : QWidget(parent), m_player(std::move(player)), m_sink(new QVideoSink(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // A finished video keeps showing its last picture: empty frames are not
    // taken.
    connect(m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        if (!frame.isValid())
            return;
        m_frame = frame;
        ++m_framesReceived;
        update();
    });
    if (m_player)
        m_player->mediaPlayer()->setVideoSink(m_sink);
}

PlayerLayer::~PlayerLayer()
{
    // The sink is detached only while it is still this layer's, so a sink that another layer set
    // meanwhile stays.
    if (m_player && m_player->mediaPlayer()->videoSink() == m_sink)
        m_player->mediaPlayer()->setVideoSink(nullptr);
}

void PlayerLayer::setVideoGravity(VideoGravity gravity)
{
    m_gravity = gravity;
    update();
}

QImage PlayerLayer::currentImage() const
{
    return m_frame.isValid() ? m_frame.toImage() : QImage();
}

QRect PlayerLayer::videoRect() const
{
    const QSize size = m_frame.isValid() ? m_frame.size() : QSize();
    return fittedRect(size, rect(), m_gravity);
}

void PlayerLayer::paintEvent(QPaintEvent*)
{
    if (!m_frame.isValid())
        return;
    const QImage image = m_frame.toImage();
    if (image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(fittedRect(image.size(), rect(), m_gravity), image);
}

void addSublayer(QWidget* view, PlayerLayer* layer)
{
    // A child added to a widget that is already shown stays hidden until it is shown.
    layer->setParent(view);
    layer->show();
}

QRect fittedRect(const QSize& picture, const QRect& bounds, VideoGravity gravity)
{
    if (picture.isEmpty() || bounds.isEmpty() || gravity == VideoGravity::Resize)
        return bounds;
    const double sx = double(bounds.width()) / picture.width();
    const double sy = double(bounds.height()) / picture.height();
    // Example: a 1920x1080 picture in bounds 0,0 800x800. ResizeAspect scales by 0.4167 to 800x450
    // at y 175; ResizeAspectFill scales by 0.7407 to 1422x800 at x -311.
    const double scale = gravity == VideoGravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
    const int w = static_cast<int>(std::lround(picture.width() * scale));
    const int h = static_cast<int>(std::lround(picture.height() * scale));
    return QRect(bounds.x() + (bounds.width() - w) / 2, bounds.y() + (bounds.height() - h) / 2, w, h);
}

} // namespace veloran::media
