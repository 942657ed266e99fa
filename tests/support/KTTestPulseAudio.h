#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A private PulseAudio server for one test process: `pulseaudio -n` with its native socket in the
// test's runtime folder, no default modules, null sinks (and sine sources) loaded on request.
// start() points PULSE_SERVER at it, so every PulseAudio client the process opens afterwards
// (Qt Multimedia, the SIP stack) talks to this server; the destructor stops it.
class KTTestPulseAudio
{
public:
    KTTestPulseAudio() = default;
    ~KTTestPulseAudio();
    KTTestPulseAudio(const KTTestPulseAudio &) = delete;
    KTTestPulseAudio &operator=(const KTTestPulseAudio &) = delete;

    // Starts the server with one null sink per name (the first one becomes the default sink).
    bool start(const QStringList &sinkNames = {QStringLiteral("kt_sink")});
    void stop();
    bool isRunning() const;
    // "unix:<socket>"; empty before start().
    QString serverAddress() const { return m_address; }

    bool addNullSink(const QString &name, const QString &description = {});
    // A source that plays a sine tone, for a capture device that carries sound.
    bool addSineSource(const QString &name, int frequency = 440);

    // Runs pactl against this server; its standard output, or a null string when it failed.
    QString pactl(const QStringList &arguments) const;
    // The sink each playback stream (sink input) plays to, by sink name, in stream order.
    QStringList sinkInputSinks() const;
    // The source each recording stream (source output) records from, by source name.
    QStringList sourceOutputSources() const;

private:
    QString m_folder;
    QString m_address;
    QProcess *m_server = nullptr;
};
