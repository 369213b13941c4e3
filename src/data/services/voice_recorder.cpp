#include "data/services/voice_recorder.h"

#include "data/local/chat_database.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QDir>
#include <QFile>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QUrl>

namespace morvex {

namespace {

class QtAudioRecorder final : public AudioRecorderBackend {
public:
    void start(const QString &path, const VoiceRecordingSettings &settings) override
    {
        if (!m_recorder) {
            m_input = std::make_unique<QAudioInput>();
            m_recorder = std::make_unique<QMediaRecorder>();
            m_session = std::make_unique<QMediaCaptureSession>();
            m_session->setAudioInput(m_input.get());
            m_session->setRecorder(m_recorder.get());
        }
        m_input->setDevice(QMediaDevices::defaultAudioInput());
        QMediaFormat format(QMediaFormat::Mpeg4Audio);
        format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
        m_recorder->setMediaFormat(format);
        m_recorder->setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
        m_recorder->setAudioBitRate(settings.bitRate);
        m_recorder->setAudioSampleRate(settings.sampleRate);
        m_recorder->setAudioChannelCount(settings.channels);
        m_recorder->setOutputLocation(QUrl::fromLocalFile(path));
        m_recorder->record();
    }

    QString stop() override
    {
        if (!m_recorder)
            return {};
        const bool active = m_recorder->recorderState() != QMediaRecorder::StoppedState;
        m_recorder->stop();
        const QUrl where = m_recorder->actualLocation();
        return active && where.isLocalFile() ? where.toLocalFile() : QString();
    }

    void cancel() override
    {
        const QString path = stop();
        if (!path.isEmpty())
            QFile::remove(path);
    }

    bool hasPermission() override { return !QMediaDevices::defaultAudioInput().isNull(); }

    void dispose() override
    {
        if (m_recorder && m_recorder->recorderState() != QMediaRecorder::StoppedState)
            m_recorder->stop();
        m_session.reset();
        m_recorder.reset();
        m_input.reset();
    }

private:
    std::unique_ptr<QAudioInput> m_input;
    std::unique_ptr<QMediaRecorder> m_recorder;
    std::unique_ptr<QMediaCaptureSession> m_session;
};

} // namespace

std::unique_ptr<AudioRecorderBackend> makeQtAudioRecorder()
{
    return std::make_unique<QtAudioRecorder>();
}

VoiceRecorder::VoiceRecorder(std::unique_ptr<AudioRecorderBackend> recorder,
                             std::optional<QString> dataDir, Scheduler &scheduler)
    : m_recorder(std::move(recorder)), m_dataDir(std::move(dataDir)), m_scheduler(scheduler)
{ }

VoiceRecorder::~VoiceRecorder()
{
    dispose();
}

QString VoiceRecorder::fileName(qint64 msSinceEpoch)
{
    return QStringLiteral("voice_%1.m4a").arg(msSinceEpoch);
}

QCoro::Task<QString> VoiceRecorder::start()
{
    const QString dir =
        m_dataDir ? *m_dataDir : co_await guarded(m_tasks, resolveAppDataDirectory());
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + fileName(m_scheduler.nowMs());
    m_recorder->start(path, VoiceRecordingSettings {});
    co_return path;
}

QString VoiceRecorder::stop()
{
    const QString path = m_recorder->stop();
    if (path.isEmpty())
        throw VoiceRecorderStateError("No active recording to stop.");
    return path;
}

void VoiceRecorder::cancel()
{
    m_recorder->cancel();
}

bool VoiceRecorder::hasPermission()
{
    return m_recorder->hasPermission();
}

void VoiceRecorder::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_recorder->dispose();
}

} // namespace morvex
