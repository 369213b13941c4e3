#pragma once

// The composer's overlays: the plus menu, the smiley picker, picking files to attach and the
// voice recording with its bar. The popups are children of the window, placed over the chat
// above the composer's box; a press outside one closes it.

#include "presentation/composer/ulvo_composer_host.h"

#include <QPointer>

#include <functional>
#include <memory>

class QEvent;
class QObject;
class QWidget;

namespace morvex {

class ComposerPlusMenu;
class ComposerRecordingBar;
class UlvoComposerIconButton;
class VoiceRecorder;

class ComposerOverlays {
public:
    // The smiley picker's popup; none leaves the smiley button without a popup.
    using SmileyPickerFactory =
        std::function<QWidget *(std::function<void(const QString &)> onPick,
                                std::function<void()> onClose, bool compact, QWidget *parent)>;

    ComposerOverlays(ComposerHost &host, std::unique_ptr<VoiceRecorder> recorder,
                     SmileyPickerFactory smileyPicker);
    ~ComposerOverlays();

    bool hasSmileyPicker() const { return bool(smileyPickerFactory_); }
    QWidget *plusMenu() const;
    QWidget *recordingBar() const;
    VoiceRecorder *recorder() const { return recorder_.get(); }

    void togglePlusMenu();
    void closePlusMenu();
    void toggleSmileyPicker();
    void closeSmileyPicker();
    void attach(bool imagesOnly);
    void startRecording();
    void stopRecording();
    void cancelRecording();
    void placePopups();
    // An event of the application or of the window, as the composer's filter sees it.
    void onWatchedEvent(QObject *watched, QEvent *event);
    // The composer goes: its popups go, the recorder lets the device go.
    void removePopups();
    void disposeRecorder();

private:
    QCoro::Task<void> attachTask(bool imagesOnly);
    QCoro::Task<void> startRecordingTask();
    // At the next turn of the loop, insert() runs if the flag is still set.
    void insertLater(bool ComposerFlags::*flag, void (ComposerOverlays::*insert)());
    void insertPlusOverlay();
    void insertRecOverlay();
    void showPopup(QWidget *popup);
    void setBoxDimmed(bool dimmed);
    void endRecording();
    // A press in the window outside popup and its button closes it at the next turn.
    void closeOnPressOutside(QWidget *pressed, QWidget *popup, UlvoComposerIconButton *button,
                             void (ComposerOverlays::*close)());

    ComposerHost &host_;
    std::unique_ptr<VoiceRecorder> recorder_;
    SmileyPickerFactory smileyPickerFactory_;
    QPointer<ComposerPlusMenu> plusMenu_;
    QPointer<ComposerRecordingBar> recBar_;
    QPointer<QWidget> smileyPopup_;
};

} // namespace morvex
