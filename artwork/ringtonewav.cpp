// Writes the program's own ring sound at build time:
//   ringtonewav <output.wav>
// 2.0 s of 16-bit PCM, stereo, 48 kHz: two rings of 660 Hz with 880 Hz, each 0.6 s long with soft
// 10 ms edges, followed by 0.4 s of silence.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {
// Low byte first, as WAV requires: 48000 (0xBB80) becomes 80 BB. Bits above the sixteenth are
// dropped, so put32 can build on it by passing the low half before the high half.
void put16(std::vector<unsigned char> &out, unsigned v)
{
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
}

void put32(std::vector<unsigned char> &out, unsigned long v)
{
    put16(out, static_cast<unsigned>(v & 0xffff));
    put16(out, static_cast<unsigned>((v >> 16) & 0xffff));
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ringtonewav <output.wav>\n");
        return 2;
    }
    const int rate = 48000;
    const int channels = 2;
    const int frames = rate * 2;
    const double ringSeconds = 0.6;
    const double edgeSeconds = 0.01;
    const double pi = 3.14159265358979323846;

    std::vector<unsigned char> out;
    const unsigned long dataBytes = static_cast<unsigned long>(frames) * channels * 2;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own eight leading bytes: 4 for WAVE, 24 for the format chunk
    // and 8 for the data header make 36, plus 384000 bytes of samples.
    put32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, channels);
    put32(out, rate);
    put32(out, static_cast<unsigned long>(rate) * channels * 2);
    put16(out, channels * 2);
    put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, dataBytes);

    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Position within the current second, which starts the second ring at 1.0 s. The sines use
        // t itself; both frequencies are whole numbers, so each ring still begins at phase zero.
        const double inRing = std::fmod(t, 1.0);
        double s = 0.0;
        if (inRing < ringSeconds) {
            double gain = 1.0;
            // Linear fades prevent clicks: frame 240 is 5 ms in, so its gain is 0.5.
            if (inRing < edgeSeconds)
                gain = inRing / edgeSeconds;
            else if (ringSeconds - inRing < edgeSeconds)
                gain = (ringSeconds - inRing) / edgeSeconds;
            // Two sines sum to at most 2, so 0.35 keeps the peak within 0.7 of full scale and the
            // 16-bit cast below cannot overflow.
            s = gain * 0.35 * (std::sin(2 * pi * 660 * t) + std::sin(2 * pi * 880 * t));
        }
        const long v = std::lround(s * 32767.0);
        for (int c = 0; c < channels; ++c)
            put16(out, static_cast<unsigned>(static_cast<std::uint16_t>(static_cast<std::int16_t>(v))));
    }

    std::FILE *file = std::fopen(argv[1], "wb");
    if (!file) {
        std::fprintf(stderr, "ringtonewav: cannot write %s\n", argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // fclose runs even after a short write, and its result counts because buffered data may fail
    // only then.
    return (std::fclose(file) == 0 && ok) ? 0 : 1;
}
