#include "shell/video_view.h"

#include "platform/ui/view.h"

using namespace veloran;

视频区域::视频区域(QWidget* parent) : QWidget(parent) {}

void 视频区域::playVideo(const QUrl& url)
{
    播放内容 = media::PlayerItem::create(url);
    播放器 = media::Player::create(播放内容);
    播放层 = new media::PlayerLayer(播放器);
    // The picture may reach past the layer; the layer has no sublayers of
    // its own to unclip.
    播放层->setMasksToBounds(false);
    if (播放器) {
        播放器->play();
        播放器->setRate(1.0);
    }
    if (播放层) {
        播放层->setVideoGravity(适应模式);
        media::addSublayer(this, 播放层);
        // Set once: later size changes of the view leave the picture alone.
        const Rect b = ui::bounds(this);
        播放层->setGeometry(0, 0, int(b.width()), int(b.height()));
    }
    if (播放器)
        播放器->play();
}

void 视频区域::stopVideo()
{
    if (播放器 && 播放器->currentItem()) {
        播放器->currentItem()->cancelPendingSeeks();
        播放器->currentItem()->cancelLoading();
    }
    if (播放器) {
        播放器->pause();
        播放器->replaceCurrentItem(nullptr);
    }
    播放器.reset();
    播放内容.reset();
    播放层 = nullptr;
    ui::removeFromSuperview(this);
}
