// The simulated stations' RDS encoder: groups, their bits, and the shaped subcarrier.
//
// [SECTION] Tables
// [SECTION] Groups and bits
// [SECTION] Public

#include "tools/rtl_tcp_sim/rds_encoder.h"

#include <array>
#include <cmath>

namespace {

// [SECTION] Tables

constexpr double BIT_RATE = 1187.5;
constexpr double CARRIER = 57000;
constexpr int STEPS_PER_BIT = 512;
constexpr double SYMBOL_FROM = -1.5; // bits before a symbol's start where its shaped form begins
constexpr double SYMBOL_TO = 2.0;    // and after, where it ends
constexpr int SYMBOL_STEPS = static_cast<int>((SYMBOL_TO - SYMBOL_FROM) * STEPS_PER_BIT);
constexpr int COSINE_STEPS = 1024;
constexpr double DATA_RATE = 48000; // at least this many points a second of the data signal

// One shaped biphase symbol, table entry i at (SYMBOL_FROM + i / STEPS_PER_BIT) bits; peak 1.
std::array<float, SYMBOL_STEPS + 2> symbol_table;
std::array<float, COSINE_STEPS + 1> cosine_table;

// The impulse response of the spectrum cos(π f td / 4), |f| < 2 / td, at x bits from the impulse:
// cos(4π x) / (1 − 64 x²), π / 4 where the fraction is 0 / 0. It falls off as 1 / x²; cut at
// ±1.5 bits, it is brought to 0 over the last half bit so the cut leaves no step.
double shaped_impulse(double x)
{
    const double d = 1 - 64 * x * x;
    double value = std::fabs(d) < 1e-9 ? M_PI / 4 : std::cos(4 * M_PI * x) / d;
    const double edge = std::fabs(x) - 1.0;
    if (edge >= 0.5) return 0;
    if (edge > 0) value *= std::cos(M_PI * edge) * std::cos(M_PI * edge);
    return value;
}

void build_tables()
{
    static bool built = false;
    if (built) return;
    double peak = 0;
    for (int i = 0; i < SYMBOL_STEPS + 2; i++) {
        const double x = SYMBOL_FROM + static_cast<double>(i) / STEPS_PER_BIT;
        symbol_table[i] = static_cast<float>(shaped_impulse(x) - shaped_impulse(x - 0.5));
        peak = std::fmax(peak, std::fabs(symbol_table[i]));
    }
    for (float& v : symbol_table) v = static_cast<float>(v / peak);
    for (int i = 0; i <= COSINE_STEPS; i++) cosine_table[i] = static_cast<float>(std::cos(2 * M_PI * i / COSINE_STEPS));
    built = true;
}

// Linear interpolation in a table at a position in table steps (0 <= position < size − 1).
template <size_t N>
float interpolate(const std::array<float, N>& table, double position)
{
    const int i = static_cast<int>(position);
    const float f = static_cast<float>(position - i);
    return table[i] + f * (table[i + 1] - table[i]);
}

// [SECTION] Groups and bits

constexpr uint32_t GENERATOR = 0x5B9;
constexpr uint32_t OFFSET_WORDS[4] = {0x0FC, 0x198, 0x168, 0x1B4}; // A, B, C, D
constexpr int GROUP_BITS = 104;

uint32_t make_block(uint16_t data, int position)
{
    uint32_t remainder = static_cast<uint32_t>(data) << 10;
    for (int bit = 25; bit >= 10; bit--)
        if (remainder & (1u << bit)) remainder ^= GENERATOR << (bit - 10);
    return static_cast<uint32_t>(data) << 10 | (remainder ^ OFFSET_WORDS[position]);
}

uint8_t character(const std::string& text, size_t i)
{
    return i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

// The radio text's segments of four characters, the end marker included when it is short.
int text_segments(const rds_program& p)
{
    return p.rt.empty() ? 0 : static_cast<int>(std::min<size_t>(p.rt.size() + 1, 64) + 3) / 4;
}

uint8_t text_character(const rds_program& p, int i)
{
    if (i < static_cast<int>(p.rt.size())) return static_cast<uint8_t>(p.rt[i]);
    return i == static_cast<int>(p.rt.size()) ? 0x0D : ' ';
}

// Group n of the rotation: even ones carry name segment (n / 2) mod 4 in 0A, odd ones text
// segment (n / 2) mod segments in 2A (another 0A when there is no text).
void make_group(rds_encoder* e, const rds_program& p, uint64_t n)
{
    const int segments = text_segments(p);
    const uint16_t common = static_cast<uint16_t>((p.pty & 31) << 5);
    uint16_t b, c, d;
    if (n % 2 == 0 || segments == 0) {
        const int s = static_cast<int>((n / 2) % 4);
        b = static_cast<uint16_t>(common | 1 << 3 | s); // 0A, music
        c = 0xE0CD;                                     // no alternative frequencies, filler
        d = static_cast<uint16_t>(character(p.ps, 2 * s) << 8 | character(p.ps, 2 * s + 1));
    } else {
        const int s = static_cast<int>((n / 2) % segments);
        b = static_cast<uint16_t>(2 << 12 | common | s); // 2A, text A
        c = static_cast<uint16_t>(text_character(p, 4 * s) << 8 | text_character(p, 4 * s + 1));
        d = static_cast<uint16_t>(text_character(p, 4 * s + 2) << 8 | text_character(p, 4 * s + 3));
    }
    const uint16_t data[4] = {p.pi, b, c, d};
    for (int i = 0; i < 4; i++) e->group[i] = make_block(data[i], i);
    e->group_number = n;
}

// Codes bits up to and including index last: e(k) = d(k) xor e(k − 1).
void code_through(rds_encoder* e, const rds_program& p, uint64_t last)
{
    for (; e->next_bit <= last; e->next_bit++) {
        const uint64_t n = e->next_bit / GROUP_BITS;
        if (n != e->group_number) make_group(e, p, n);
        const int in_group = static_cast<int>(e->next_bit % GROUP_BITS);
        const int data = static_cast<int>((e->group[in_group / 26] >> (25 - in_group % 26)) & 1);
        e->last_coded ^= data;
        e->coded[e->next_bit % 8] = static_cast<uint8_t>(e->last_coded);
    }
}

// The shaped, differentially coded data signal at stream time t (peak about 1).
float data_at(rds_encoder* e, const rds_program& p, double t)
{
    const double u = t * BIT_RATE; // bits since the stream started
    const int64_t newest = static_cast<int64_t>(std::floor(u - SYMBOL_FROM));
    if (newest < 0) return 0;
    code_through(e, p, static_cast<uint64_t>(newest));
    float data = 0;
    for (int64_t bit = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(u - SYMBOL_TO))); bit <= newest; bit++) {
        const double position = (u - static_cast<double>(bit) - SYMBOL_FROM) * STEPS_PER_BIT;
        if (position < 0 || position >= SYMBOL_STEPS) continue;
        const float symbol = interpolate(symbol_table, position);
        data += e->coded[bit % 8] ? symbol : -symbol;
    }
    return data;
}

} // namespace

// [SECTION] Public

void rds_encoder_add(rds_encoder* encoder, const rds_program& program, float* modulation, int count, double t0,
                     double rate, float level)
{
    build_tables();
    // The data signal holds nothing above 2.4 kHz: it is worked out every `stride` samples (at
    // least 48,000 times a second) and drawn straight between; the carrier is read every sample.
    const int stride = std::max(1, static_cast<int>(rate / DATA_RATE));
    float data_before = 0, data_after = 0;
    for (int k = 0; k < count; k++) {
        const int in_stride = k % stride;
        if (in_stride == 0) {
            data_before = k == 0 ? data_at(encoder, program, t0) : data_after;
            data_after = data_at(encoder, program, t0 + (k + stride) / rate);
        }
        const float data = data_before + (data_after - data_before) * static_cast<float>(in_stride) / stride;
        const double cycles = CARRIER * (t0 + k / rate);
        modulation[k] += level * data * interpolate(cosine_table, (cycles - std::floor(cycles)) * COSINE_STEPS);
    }
}
