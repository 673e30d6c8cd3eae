// radio_probe: runs the radio side as the program does, in a process of its own, and reports what
// it sees. The integration tests run it with run_process or in the background beside rtl_tcp_sim.
//
//   radio_probe ACTION... -- VIREON-OPTIONS...
//
// The options after "--" go through option_parse as the program's command line would. Then the
// actions run in order:
//   radio-start            radio_initialize(), then a monitor thread that prints "received N"
//                          whenever bytes_received_so_far changes
//   network-start          network_initialize()
//   sleep S                wait S seconds
//   wait-file PATH         wait until PATH exists
//   wait-bytes N           wait until the IQ history's write offset reaches N (no wrap assumed)
//   wait-log PATH N        wait until the file PATH has at least N lines
//   set FIELD VALUE        set a radio_input field (gain_auto, gain_db, use_gain_array,
//                          direct_sampling, waterfall_frequency, upconverter_enable,
//                          upconverter_frequency) under its mutex
//   dump PATH              write the IQ history from its start to the write offset into PATH
//   print                  print the shared records as "name=value" lines
//   file-stat              print the --history-file's size and the bytes its blocks take:
//                          "file_size=N", "file_allocated=N"
//   drop-cache-back S L    drop the --history-file's pages that are cached but not mapped
//                          (posix_fadvise POSIX_FADV_DONTNEED on a descriptor of its own), again
//                          for up to 2 s until the L seconds from S seconds before the write
//                          position are out of memory; print "cached=F", the fraction of their
//                          pages still in memory (mincore)
//   mapped-behind S L      print "mapped=F", the fraction of the pages of the L seconds from S
//                          seconds before the playback position that are mapped into the
//                          probe's own memory (/proc/self/pagemap)
//   seek-back S            move the playback position S seconds before the write position
//   play S PATH            read the history from the playback position as the sound callback does
//                          (rd_get_iq_data, 10 ms of samples at a time, at the pace of the
//                          stream) for S seconds into PATH, and print "play_reads=N",
//                          "play_missing=N" (reads that found too few bytes), "play_jumps=N"
//                          (reads not following on the one before) and "play_major_faults=N"
//                          (page faults that waited for the disk during the reads)
//   network-stop           network_terminate()
//   radio-stop             stops the monitor, radio_terminate(), rd_terminate()
// A wait that runs out after 30 seconds prints "timeout: ACTION" and goes on. The process ends
// with easy_terminate(), whose leak report the tests look for.

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/option.h"
#include "app/option_parse.h"
#include "dsp/demodulator.h"
#include "dsp/demodulator_state.h"
#include "foundation/easy.h"
#include "radio/history_timeline.h"
#include "radio/network.h"
#include "radio/radio.h"

namespace {

constexpr double WAIT_LIMIT_SECONDS = 30;

std::atomic<bool> monitor_running{false};
std::thread monitor;
double start_time = 0; // just before radio_initialize, so at or before the replay clock's start

void monitor_body()
{
    uint64_t last = 0;
    while (monitor_running) {
        uint64_t received;
        {
            easy_mutex_scope(&radio_output_mutex);
            received = radio_output.bytes_received_so_far;
        }
        if (received != last) printf("received %llu\n", static_cast<unsigned long long>(received));
        last = received;
        easy_sleep(0.001);
    }
}

void wait_for(const char* action, const std::function<bool()>& condition)
{
    double end = easy_time() + WAIT_LIMIT_SECONDS;
    while (!condition()) {
        if (easy_time() > end) {
            printf("timeout: %s\n", action);
            return;
        }
        easy_sleep(0.002);
    }
}

size_t count_lines(const char* path)
{
    std::ifstream in(path);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) lines++;
    return lines;
}

uint64_t write_offset()
{
    easy_mutex_scope(&iq_buffer_mutex);
    return iq_buffer.write_offset;
}

void set_field(const std::string& field, double value)
{
    easy_mutex_scope(&radio_input_mutex);
    if (field == "gain_auto") {
        radio_input.gain_auto = static_cast<int32_t>(value);
    } else if (field == "gain_db") {
        radio_input.gain_db = static_cast<float>(value);
    } else if (field == "use_gain_array") {
        radio_input.use_gain_array = static_cast<int32_t>(value);
    } else if (field == "direct_sampling") {
        radio_input.direct_sampling = static_cast<int32_t>(value);
    } else if (field == "waterfall_frequency") {
        radio_input.waterfall_frequency = static_cast<int32_t>(value);
    } else if (field == "upconverter_enable") {
        radio_input.upconverter_enable = static_cast<int32_t>(value);
    } else if (field == "upconverter_frequency") {
        radio_input.upconverter_frequency = value;
    } else {
        easy_fatal(1, "radio_probe: unknown field %s", field.c_str());
    }
}

void dump(const char* path)
{
    easy_mutex_scope(&iq_buffer_mutex);
    FILE* out = fopen(path, "wb");
    if (!out || fwrite(iq_buffer.pointer, 1, iq_buffer.write_offset, out) != iq_buffer.write_offset) {
        easy_fatal(1, "radio_probe: cannot write %s", path);
    }
    fclose(out);
}

void print_records()
{
    struct radio_input input;
    struct radio_output output;
    struct iq_buffer buffer;
    {
        easy_mutex_scope(&radio_input_mutex);
        input = radio_input;
    }
    {
        easy_mutex_scope(&radio_output_mutex);
        output = radio_output;
    }
    {
        easy_mutex_scope(&iq_buffer_mutex);
        buffer = iq_buffer;
    }
    printf("elapsed=%.3f\n", easy_time() - start_time);
    printf("write_offset=%llu\n", static_cast<unsigned long long>(buffer.write_offset));
    printf("size=%llu\n", static_cast<unsigned long long>(buffer.size));
    printf("bytes_received_so_far=%llu\n", static_cast<unsigned long long>(output.bytes_received_so_far));
    printf("actual_frequency=%.3f\n", output.actual_frequency);
    printf("offset_frequency=%.3f\n", output.offset_frequency);
    printf("upconverter_frequency=%.3f\n", output.upconverter_frequency);
    printf("iq_peak_db=%.2f\n", output.iq_peak_db);
    printf("waterfall_frequency=%d\n", input.waterfall_frequency);
    printf("demodulator_frequency=%d\n", input.demodulator_frequency);
    printf("demodulator_enable=%d\n", input.demodulator_enable);
    printf("gain_db=%.2f\n", input.gain_db);
    printf("option_center_frequency=%d\n", option_center_frequency);
    printf("option_correction_method=%d\n", option_correction_method);
    printf("connection_active=%d\n", network_is_connection_active());
    char failure[NETWORK_FAILURE_SIZE];
    network_connection_failure(failure);
    printf("connection_failure=%s\n", failure);
    printf("timeline_entries=%d\n", history_timeline_entries());
}

struct history_at {
    int64_t written;
    int32_t rate;
};

history_at history_now()
{
    easy_mutex_scope(&iq_buffer_mutex);
    return {iq_buffer.written, option_sample_rate};
}

void file_stat()
{
    struct stat status;
    if (!option_history_file || stat(option_history_file, &status) != 0)
        easy_fatal(1, "radio_probe: no history file to stat");
    printf("file_size=%lld\n", static_cast<long long>(status.st_size));
    printf("file_allocated=%lld\n", static_cast<long long>(status.st_blocks) * 512);
}

constexpr double COLD_SHARE = 0.05; // below this share of its pages in memory a stretch counts as cold

void drop_cache()
{
    int fd = option_history_file ? open(option_history_file, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0 || fdatasync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
        easy_fatal(1, "radio_probe: cannot drop the history file's cache");
    close(fd);
}

// The fraction of the ring's pages holding history positions from..to for which in_memory(address
// of the page) holds.
double share_of_pages(int64_t from, int64_t to, const std::function<bool(uint8_t*)>& in_memory)
{
    const int64_t page = sysconf(_SC_PAGESIZE);
    const int64_t size = static_cast<int64_t>(iq_buffer.size);
    int64_t pages = 0, counted = 0;
    for (int64_t p = from / page * page; p < to; p += page) {
        const int64_t offset = ((p % size + size) % size) / page * page;
        pages++;
        counted += in_memory(iq_buffer.pointer + offset);
    }
    return pages ? static_cast<double>(counted) / static_cast<double>(pages) : 0.0;
}

// The fraction of the pages of the seconds from seconds_back before the write position that are
// in memory (mincore).
double cached_share_back(double seconds_back, double seconds)
{
    const history_at now = history_now();
    const int64_t from = now.written - static_cast<int64_t>(seconds_back * 2 * now.rate);
    return share_of_pages(from, from + static_cast<int64_t>(seconds * 2 * now.rate), [](uint8_t* address) {
        unsigned char in_memory = 0;
        if (mincore(address, static_cast<size_t>(sysconf(_SC_PAGESIZE)), &in_memory) != 0)
            easy_fatal(1, "radio_probe: mincore failed");
        return (in_memory & 1) != 0;
    });
}

// Prints the fraction of the pages of the seconds from seconds_back before the playback position
// that are mapped into this process (present in /proc/self/pagemap), as "mapped=F".
void mapped_behind(double seconds_back, double seconds)
{
    const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) easy_fatal(1, "radio_probe: cannot open /proc/self/pagemap");
    const int64_t page = sysconf(_SC_PAGESIZE), rate = option_sample_rate;
    const int64_t from = radio_playback_position() - static_cast<int64_t>(seconds_back * 2 * rate);
    const double share = share_of_pages(from, from + static_cast<int64_t>(seconds * 2 * rate), [&](uint8_t* address) {
        uint64_t entry = 0;
        const off_t at = static_cast<off_t>(reinterpret_cast<uintptr_t>(address) / page * sizeof entry);
        if (pread(fd, &entry, sizeof entry, at) != sizeof entry) easy_fatal(1, "radio_probe: cannot read pagemap");
        return (entry >> 63) != 0;
    });
    close(fd);
    printf("mapped=%.4f\n", share);
}

// Drops the file's cache until that stretch is out of memory, for at most about two seconds: the
// program lets go of pages a couple of seconds after writing them and the kernel writes them back
// meanwhile, and on a busy machine either may lag. Prints the share left in memory.
void drop_cache_back(double seconds_back, double seconds)
{
    double share = 1;
    for (int attempt = 0; attempt < 10 && share >= COLD_SHARE; attempt++) {
        if (attempt > 0) easy_sleep(0.2);
        drop_cache();
        share = cached_share_back(seconds_back, seconds);
    }
    printf("cached=%.4f\n", share);
}

void seek_back(double seconds)
{
    const history_at now = history_now();
    radio_set_time_offset(1 - seconds * 2 * now.rate / static_cast<double>(iq_buffer.size));
}

long major_faults()
{
    struct rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_majflt;
}

void play(double seconds, const char* path)
{
    FILE* out = fopen(path, "wb");
    if (!out) easy_fatal(1, "radio_probe: cannot write %s", path);
    const uint64_t bytes = 2 * static_cast<uint64_t>(option_sample_rate / 100);
    std::vector<uint8_t> block(bytes);
    long reads = 0, missing = 0, jumps = 0, faults = 0;
    const double start = easy_time();
    for (long due = 0; due < static_cast<long>(seconds * 100); due++) {
        while (easy_time() < start + due * 0.01) easy_sleep(0.001);
        const long before = major_faults();
        const int got = rd_get_iq_data(block.data(), bytes);
        faults += major_faults() - before;
        if (!got) {
            missing++;
            continue;
        }
        reads++;
        jumps += reads > 1 && rd_read_jumped();
        fwrite(block.data(), 1, bytes, out);
    }
    fclose(out);
    printf("play_reads=%ld\nplay_missing=%ld\nplay_jumps=%ld\nplay_major_faults=%ld\n", reads, missing, jumps, faults);
}

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    easy_initialize();
    int separator = 1;
    while (separator < argc && strcmp(argv[separator], "--") != 0) separator++;
    std::vector<char*> options = {argv[0]};
    for (int i = separator + 1; i < argc; i++) options.push_back(argv[i]);
    option_parse(static_cast<int>(options.size()), options.data());

    for (int i = 1; i < separator; i++) {
        std::string action = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= separator) easy_fatal(1, "radio_probe: %s needs an argument", action.c_str());
            return argv[++i];
        };
        if (action == "radio-start") {
            start_time = easy_time();
            radio_initialize();
            monitor_running = true;
            monitor = std::thread(monitor_body);
        } else if (action == "network-start") {
            network_initialize();
        } else if (action == "sleep") {
            easy_sleep(atof(next()));
        } else if (action == "wait-file") {
            const char* path = next();
            struct stat status;
            wait_for("wait-file", [&] { return stat(path, &status) == 0; });
        } else if (action == "wait-bytes") {
            uint64_t bytes = strtoull(next(), nullptr, 10);
            wait_for("wait-bytes", [&] { return write_offset() >= bytes; });
        } else if (action == "wait-log") {
            const char* path = next();
            size_t lines = strtoull(next(), nullptr, 10);
            wait_for("wait-log", [&] { return count_lines(path) >= lines; });
        } else if (action == "set") {
            std::string field = next();
            set_field(field, atof(next()));
        } else if (action == "dump") {
            dump(next());
        } else if (action == "file-stat") {
            file_stat();
        } else if (action == "drop-cache-back") {
            const double back = atof(next());
            drop_cache_back(back, atof(next()));
        } else if (action == "mapped-behind") {
            const double back = atof(next());
            mapped_behind(back, atof(next()));
        } else if (action == "seek-back") {
            seek_back(atof(next()));
        } else if (action == "play") {
            const double seconds = atof(next());
            play(seconds, next());
        } else if (action == "print") {
            print_records();
        } else if (action == "network-stop") {
            network_terminate();
        } else if (action == "radio-stop") {
            monitor_running = false;
            monitor.join();
            radio_terminate();
            rd_terminate();
        } else {
            easy_fatal(1, "radio_probe: unknown action %s", action.c_str());
        }
    }
    easy_terminate();
    return 0;
}
