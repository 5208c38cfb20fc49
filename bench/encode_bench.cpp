// Encodes 100 MB of random bytes with Base64 the way message composition does (an in-memory input,
// the encoder writing through a buffered stream into an in-memory stream) and, on the same bytes,
// runs coreutils `base64 -w 60`. Prints the speed of both and the ratio of the times, for the
// instruction set chosen at start and for every other one the processor has; fails when the
// chosen one takes more than half of base64's time.
//
// base64 reads the bytes from a file (in the page cache after a first warm-up run). The ratio is
// taken against base64 writing to /dev/null, which keeps nothing and is the harder mark; base64
// writing to a file keeps the whole text as we do (in the page cache) and is printed as well.

#include "codec/ZenkS_Stream.h"
#include "codec/ZenkUUE.h"
#include "platform/core/Streams.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t InputSize = 100 * 1000 * 1000;
constexpr int Runs = 5;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// One run of our own encoder; also gives the length of the text it made.
double TimeOurs(TMemoryStream& input, int64_t& textLength) {
    const auto start = Clock::now();
    TMemoryStream text;
    {
        TS_BufferStream buffered(&text);
        TZenkUUProcessor encoder;
        encoder.Method = uuMime;
        encoder.InputStream = &input;
        encoder.OutputStream = &buffered;
        encoder.Encode();
    }
    const auto stop = Clock::now();
    textLength = text.Size();
    return Seconds(start, stop);
}

// One run of `base64 -w 60 <file> > <target>`, started without a shell.
double TimeBase64(const std::string& inputFile, const std::string& target) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        if (!std::freopen(target.c_str(), "w", stdout))
            _exit(127);
        execlp("base64", "base64", "-w", "60", inputFile.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto stop = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "base64 failed\n");
        std::exit(1);
    }
    return Seconds(start, stop);
}

} // namespace

int main() {
    TMemoryStream input;
    input.SetSize(InputSize);
    std::mt19937_64 random(20240501);
    for (int32_t i = 0; i + 8 <= InputSize; i += 8) {
        const uint64_t v = random();
        std::memcpy(input.Memory() + i, &v, 8);
    }

    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    const std::string inputFile = dir + "/encode_bench." + std::to_string(getpid()) + ".bin";
    const std::string textFile = inputFile + ".b64";
    input.SaveToFile(inputFile);

    int64_t textLength = 0;
    const TEncoderPath chosen = CurrentEncoderPath();
    const char* const pathNames[] = {"portable", "SSSE3", "AVX2"};
    double pathTimes[3] = {0, 0, 0};
    // Runs take turns, so that a busy moment of the machine does not fall on one side only.
    TimeBase64(inputFile, "/dev/null"); // warms the page cache
    double ours = 1e9, base64File = 1e9, base64Null = 1e9;
    for (int run = 0; run < Runs; ++run) {
        ours = std::min(ours, TimeOurs(input, textLength));
        base64Null = std::min(base64Null, TimeBase64(inputFile, "/dev/null"));
        base64File = std::min(base64File, TimeBase64(inputFile, textFile));
    }
    for (TEncoderPath path : {epPortable, epSsse3, epAvx2}) {
        if (path == chosen || !SetEncoderPath(path))
            continue;
        int64_t length = 0;
        double best = 1e9;
        for (int run = 0; run < Runs; ++run)
            best = std::min(best, TimeOurs(input, length));
        pathTimes[path] = best;
    }
    SetEncoderPath(chosen);
    // base64 ends lines with LF alone, we with CR LF: one byte more per line.
    const int64_t lines = (InputSize + 44) / 45;
    TFileStream produced(textFile, fmOpenRead);
    const bool sameLength = produced.Size() + lines == textLength;
    std::remove(inputFile.c_str());
    std::remove(textFile.c_str());

    const double mb = InputSize / 1e6;
    std::printf("encode_bench: %d MB random input, uuMime through TS_BufferStream into TMemoryStream\n",
                InputSize / 1000000);
    std::printf("  ours (%-8s)               %8.1f MB/s  (%.3f s, best of %d)\n", pathNames[chosen],
                mb / ours, ours, Runs);
    for (int path = 0; path < 3; ++path)
        if (pathTimes[path] > 0)
            std::printf("  ours (%-8s)               %8.1f MB/s  (%.3f s, best of %d)\n", pathNames[path],
                        mb / pathTimes[path], pathTimes[path], Runs);
    std::printf("  base64 -w 60 > /dev/null    %8.1f MB/s  (%.3f s, best of %d)\n", mb / base64Null,
                base64Null, Runs);
    std::printf("  base64 -w 60 > file         %8.1f MB/s  (%.3f s, best of %d)\n", mb / base64File,
                base64File, Runs);
    std::printf("  ratio ours/base64           %.3f  (against > file: %.3f)\n", ours / base64Null,
                ours / base64File);
    if (!sameLength) {
        std::printf("  text length differs from base64's\n");
        return 1;
    }
    const bool fast = ours / base64Null <= 0.5;
    std::printf("  goal: at most 0.5 of base64's time: %s\n", fast ? "met" : "MISSED");
    return fast ? 0 : 1;
}
