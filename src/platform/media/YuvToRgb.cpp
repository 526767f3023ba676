#include "platform/media/YuvToRgb.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PLENOVA_YUV_SIMD 1
#endif

namespace media {

namespace {

// The colour terms are computed as 16-bit fixed point, the way swscale's
// unscaled converters do: each sample is scaled by 8, offset, and multiplied
// keeping the high 16 bits of the product.
constexpr int kChromaOffset = 128 << 3;

std::int16_t roundToInt16(std::int64_t f) {
  const std::int64_t r = (f + (1 << 15)) >> 16;
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(r, INT16_MIN, INT16_MAX));
}

inline int mulHigh(int a, int b) {
  return static_cast<std::int16_t>((a * b) >> 16);
}
inline uchar saturate(int v) {
  return static_cast<uchar>(std::clamp(v, 0, 255));
}

// Pixels from..width of one row, one at a time.
void convertRowTail(const uchar* y, const uchar* u, const uchar* v, uchar* out, int from, int width,
                    const YuvToRgbCoefficients& k) {
  for (int x = from; x < width; ++x) {
    const int luma = mulHigh(static_cast<std::int16_t>((y[x] << 3) - k.yOffset), k.y);
    const int cb = static_cast<std::int16_t>((u[x / 2] << 3) - kChromaOffset);
    const int cr = static_cast<std::int16_t>((v[x / 2] << 3) - kChromaOffset);
    const int green = static_cast<std::int16_t>(mulHigh(cb, k.ug) + mulHigh(cr, k.vg));
    out[4 * x + 0] = saturate(luma + mulHigh(cb, k.ub));
    out[4 * x + 1] = saturate(luma + green);
    out[4 * x + 2] = saturate(luma + mulHigh(cr, k.vr));
    out[4 * x + 3] = 0xff;
  }
}

#ifdef PLENOVA_YUV_SIMD
// Sixteen pixels at a time; rows whose start is 16-byte aligned are written
// with non-temporal stores.
template <bool kStream>
__attribute__((target("ssse3"))) void convertRow(const uchar* y, const uchar* u, const uchar* v,
                                                 uchar* out, int width,
                                                 const YuvToRgbCoefficients& k) {
  const __m128i ky = _mm_set1_epi16(k.y), kvr = _mm_set1_epi16(k.vr), kub = _mm_set1_epi16(k.ub),
                kug = _mm_set1_epi16(k.ug), kvg = _mm_set1_epi16(k.vg);
  const __m128i yOffset = _mm_set1_epi16(k.yOffset), chromaOffset = _mm_set1_epi16(kChromaOffset);
  const __m128i lowBytes = _mm_set1_epi16(0xff), alpha = _mm_set1_epi8(-1),
                zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    __m128i cb =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)), zero);
    __m128i cr =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)), zero);
    // Even and odd pixels apart, each beside the chroma sample they share.
    __m128i yEven = _mm_sub_epi16(_mm_slli_epi16(_mm_and_si128(luma, lowBytes), 3), yOffset);
    __m128i yOdd = _mm_sub_epi16(_mm_slli_epi16(_mm_srli_epi16(luma, 8), 3), yOffset);
    cb = _mm_sub_epi16(_mm_slli_epi16(cb, 3), chromaOffset);
    cr = _mm_sub_epi16(_mm_slli_epi16(cr, 3), chromaOffset);
    yEven = _mm_mulhi_epi16(yEven, ky);
    yOdd = _mm_mulhi_epi16(yOdd, ky);
    const __m128i blue = _mm_mulhi_epi16(cb, kub);
    const __m128i red = _mm_mulhi_epi16(cr, kvr);
    const __m128i green = _mm_adds_epi16(_mm_mulhi_epi16(cb, kug), _mm_mulhi_epi16(cr, kvg));
    auto channel = [&](__m128i term) {
      const __m128i even = _mm_adds_epi16(yEven, term);
      const __m128i odd = _mm_adds_epi16(yOdd, term);
      return _mm_unpacklo_epi8(_mm_packus_epi16(even, even), _mm_packus_epi16(odd, odd));
    };
    const __m128i b = channel(blue), g = channel(green), r = channel(red);
    const __m128i bg0 = _mm_unpacklo_epi8(b, g), bg1 = _mm_unpackhi_epi8(b, g);
    const __m128i ra0 = _mm_unpacklo_epi8(r, alpha), ra1 = _mm_unpackhi_epi8(r, alpha);
    auto* o = reinterpret_cast<__m128i*>(out + 4 * x);
    auto store = [](__m128i* at, __m128i pixels) {
      if constexpr (kStream)
        _mm_stream_si128(at, pixels);
      else
        _mm_storeu_si128(at, pixels);
    };
    store(o, _mm_unpacklo_epi16(bg0, ra0));
    store(o + 1, _mm_unpackhi_epi16(bg0, ra0));
    store(o + 2, _mm_unpacklo_epi16(bg1, ra1));
    store(o + 3, _mm_unpackhi_epi16(bg1, ra1));
  }
  convertRowTail(y, u, v, out, x, width, k);
}

constexpr int kPagesAheadRows = 2;

void touchPages(const uchar* row, std::size_t bytes) {
  constexpr std::size_t kPage = 4096;
  for (std::size_t at = 0; at < bytes; at += kPage)
    _mm_prefetch(reinterpret_cast<const char*>(row + at), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(row + bytes - 1), _MM_HINT_T0);
}

bool haveSimd() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

}  // namespace

std::optional<YuvToRgbCoefficients> yuvToRgbCoefficients(SwsContext* ctx) {
  int* inverse = nullptr;
  int* table = nullptr;
  int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  if (!ctx ||
      sws_getColorspaceDetails(ctx, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                               &saturation) < 0 ||
      !inverse)
    return std::nullopt;
  std::int64_t cy = 1 << 16, oy = 0;
  std::int64_t crv = inverse[0], cbu = inverse[1], cgu = -inverse[2], cgv = -inverse[3];
  if (!srcRange) {  // video range: luma 16..235 stretched to 0..255
    cy = (cy * 255) / 219;
    oy = 16 << 16;
  } else {
    crv = (crv * 224) / 255;
    cbu = (cbu * 224) / 255;
    cgu = (cgu * 224) / 255;
    cgv = (cgv * 224) / 255;
  }
  cy = (cy * contrast) >> 16;
  crv = (crv * contrast * saturation) >> 32;
  cbu = (cbu * contrast * saturation) >> 32;
  cgu = (cgu * contrast * saturation) >> 32;
  cgv = (cgv * contrast * saturation) >> 32;
  oy -= 256LL * brightness;
  YuvToRgbCoefficients k;
  k.y = roundToInt16(cy * (1 << 13));
  k.vr = roundToInt16(crv * (1 << 13));
  k.ub = roundToInt16(cbu * (1 << 13));
  k.ug = roundToInt16(cgu * (1 << 13));
  k.vg = roundToInt16(cgv * (1 << 13));
  k.yOffset = roundToInt16(oy * (1 << 3));
  return k;
}

bool convertYuv420ToRgb32(const AVFrame* frame, const YuvToRgbCoefficients& k, uchar* pixels,
                          int stride) {
#ifdef PLENOVA_YUV_SIMD
  if (!frame || !pixels || !haveSimd()) return false;
  if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) return false;
  // swscale itself converts odd heights another way (it interpolates the
  // chroma); those are left to it, so that a picture looks the same either way.
  if (frame->width <= 0 || frame->height <= 0 || frame->height % 2 != 0 ||
      frame->linesize[0] <= 0 || frame->linesize[1] <= 0 || frame->linesize[2] <= 0)
    return false;
  bool streamed = false;
  for (int row = 0; row < frame->height; ++row) {
    // Touching one line of each page two rows ahead has the processor find
    // those pages before the stores reach them: the stores bypass the caches
    // and would otherwise wait for each page's translation in turn (a quarter
    // of the time of a 1920x1080 picture written into memory gone cold).
    if (row + kPagesAheadRows < frame->height)
      touchPages(pixels + static_cast<std::ptrdiff_t>(row + kPagesAheadRows) * stride,
                 static_cast<std::size_t>(frame->width) * 4);
    const uchar* y = frame->data[0] + static_cast<std::ptrdiff_t>(row) * frame->linesize[0];
    const uchar* u = frame->data[1] + static_cast<std::ptrdiff_t>(row / 2) * frame->linesize[1];
    const uchar* v = frame->data[2] + static_cast<std::ptrdiff_t>(row / 2) * frame->linesize[2];
    uchar* out = pixels + static_cast<std::ptrdiff_t>(row) * stride;
    if (reinterpret_cast<std::uintptr_t>(out) % 16 == 0) {
      convertRow<true>(y, u, v, out, frame->width, k);
      streamed = true;
    } else {
      convertRow<false>(y, u, v, out, frame->width, k);
    }
  }
  // Non-temporal stores are weakly ordered: they must be seen before the
  // window system is told to read the pixels.
  if (streamed) _mm_sfence();
  return true;
#else
  (void)frame, (void)k, (void)pixels, (void)stride;
  return false;
#endif
}

}  // namespace media
