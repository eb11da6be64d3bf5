#pragma once

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QVideoFrame>
#include <QWidget>

#include <memory>

class QMediaPlayer;
class QVideoSink;

// Video playback (Qt Multimedia): an item for a media file, a player and a
// layer that shows the player's picture inside a view. No audio output is
// made, so playback needs no sound device and works offscreen.

namespace veloran::media {

enum class VideoGravity {
    ResizeAspect,     // the whole picture, aspect ratio kept, fitted inside
    ResizeAspectFill, // the layer filled, aspect ratio kept, the rest cut off
    Resize,           // stretched to the layer
};

class Player;

// One media file to play. A file that is missing or cannot be played still
// makes an item; its player then shows nothing.
class PlayerItem {
public:
    static std::shared_ptr<PlayerItem> create(const QUrl& url);
    const QUrl& url() const { return m_url; }
    // Seeks are never left pending here; kept for the callers' sequence.
    void cancelPendingSeeks() {}
    // Stops the loading of the file if its player still loads it.
    void cancelLoading();

private:
    friend class Player;
    explicit PlayerItem(QUrl url) : m_url(std::move(url)) {}
    QUrl m_url;
    QPointer<QMediaPlayer> m_loadingIn;
};

// Plays its current item once, from the start; nothing loops it.
class Player {
public:
    static std::shared_ptr<Player> create(std::shared_ptr<PlayerItem> item);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void play();
    void pause();
    // 1.0 plays at normal speed; 0 pauses.
    void setRate(double rate);
    double rate() const;
    bool isPlaying() const;

    const std::shared_ptr<PlayerItem>& currentItem() const { return m_item; }
    // Null stops playback and leaves the player without an item.
    void replaceCurrentItem(std::shared_ptr<PlayerItem> item);

    QMediaPlayer* mediaPlayer() const { return m_player; }

private:
    explicit Player(std::shared_ptr<PlayerItem> item);
    QMediaPlayer* m_player;
    std::shared_ptr<PlayerItem> m_item;
};

// Shows a player's picture. It is a view of its own: add it to the hosting
// view (addSublayer) and give it its frame. It keeps its player, as the
// picture's source, for as long as it lives.
class PlayerLayer : public QWidget {
public:
    explicit PlayerLayer(std::shared_ptr<Player> player, QWidget* parent = nullptr);
    ~PlayerLayer() override;

    const std::shared_ptr<Player>& player() const { return m_player; }
    VideoGravity videoGravity() const { return m_gravity; }
    void setVideoGravity(VideoGravity gravity);
    // Recorded only: a view always clips its drawing, so a picture larger
    // than the layer (ResizeAspectFill) is cut at its edges either way.
    bool masksToBounds() const { return m_masksToBounds; }
    void setMasksToBounds(bool masks) { m_masksToBounds = masks; }

    // The newest picture that arrived (null before the first).
    QImage currentImage() const;
    int framesReceived() const { return m_framesReceived; }
    // Where the picture is drawn inside the layer for the current gravity.
    QRect videoRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<Player> m_player;
    QVideoSink* m_sink;
    QVideoFrame m_frame;
    int m_framesReceived = 0;
    VideoGravity m_gravity = VideoGravity::ResizeAspect;
    bool m_masksToBounds = true;
};

// Puts `layer` into `view` (as a child drawn above the view's own content).
void addSublayer(QWidget* view, PlayerLayer* layer);

// Where a picture of `picture` size lies in `bounds` under `gravity`.
QRect fittedRect(const QSize& picture, const QRect& bounds, VideoGravity gravity);

} // namespace veloran::media
