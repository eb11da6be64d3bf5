#pragma once

#include "platform/media/player.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>

// The main window's Earth video: a view that hosts a player layer. Plays
// once; stopping drops the player objects and takes the view off its window.
class 视频区域 : public QWidget {
public:
    explicit 视频区域(QWidget* parent = nullptr);

    std::shared_ptr<veloran::media::PlayerItem> 播放内容;
    std::shared_ptr<veloran::media::Player> 播放器;
    // The layer is a child view of this one; it stays there after stopVideo
    // drops this reference, until the view itself goes.
    QPointer<veloran::media::PlayerLayer> 播放层;
    veloran::media::VideoGravity 适应模式 = veloran::media::VideoGravity::ResizeAspect;

    virtual void playVideo(const QUrl& url);
    virtual void stopVideo();
};
