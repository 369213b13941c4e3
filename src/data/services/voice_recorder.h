#pragma once

// Voice messages: AAC-LC at 64,000 bit/s, 44,100 Hz, one channel, into
// "<data dir>/voice_<ms since the epoch>.m4a".

#include "async/scheduler.h"
#include "async/task_scope.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace morvex {

struct VoiceRecordingSettings {
    int bitRate = 64000;
    int sampleRate = 44100;
    int channels = 1;
};

// The platform's audio recorder.
class AudioRecorderBackend {
public:
    virtual ~AudioRecorderBackend() = default;
    virtual void start(const QString &path, const VoiceRecordingSettings &settings) = 0;
    // Stops and returns the file recorded to, or empty when nothing was recording.
    virtual QString stop() = 0;
    // Stops and deletes what was recorded.
    virtual void cancel() = 0;
    virtual bool hasPermission() = 0;
    virtual void dispose() = 0;
};

// Qt Multimedia's recorder (created when the first recording starts).
std::unique_ptr<AudioRecorderBackend> makeQtAudioRecorder();

// Raised by stop() when nothing was being recorded.
class VoiceRecorderStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class VoiceRecorder {
public:
    // dataDir: where recordings go; resolveAppDataDirectory() when not given.
    explicit VoiceRecorder(std::unique_ptr<AudioRecorderBackend> recorder = makeQtAudioRecorder(),
                           std::optional<QString> dataDir = {},
                           Scheduler &scheduler = Scheduler::system());
    ~VoiceRecorder();

    static QString fileName(qint64 msSinceEpoch); // "voice_<ms>.m4a"

    // Starts recording and returns the file it goes to. A recorder destroyed meanwhile starts
    // nothing: the call ends at its wait.
    QCoro::Task<QString> start();
    // Stops and returns the recorded file; throws VoiceRecorderStateError ("No active recording
    // to stop.") when nothing was recording.
    QString stop();
    void cancel();
    bool hasPermission();
    void dispose();

private:
    std::unique_ptr<AudioRecorderBackend> m_recorder;
    std::optional<QString> m_dataDir;
    Scheduler &m_scheduler;
    bool m_disposed = false;
    TaskScope m_tasks;
};

} // namespace morvex
