// The knob vocabulary as constant data.
#include "reference/knobs.h"

namespace tarvo {
namespace {

constexpr std::array<KnobInfo, kKnobCount> kKnobs{{
    {0, 14, "FinalDriveDb", "finalDriveDb", "Final drive (dB)", -40, 40, 0},
    {1, 15, "PaHeadroomDb", "paHeadroomDb", "PA headroom (dB)", 0.1f, 40, 12},
    {2, 16, "AudioCompressionDb", "audioCompressionDb", "Compressor (dB)", 0, 30, 1.5f},
    {3, 17, "PaSoftness", "paSoftness", "PA softness", 0.5f, 10, 2.8f},
    {4, 18, "PaAmPmDeg", "paAmPmDeg", "AM/PM (deg)", 0, 45, 6},
    {5, 19, "CarrierLeakDb", "carrierLeakDb", "Carrier leak (dB)", 0, 120, 60},
    {6, 20, "OppositeSidebandSuppressionDb", "oppSidebandDb", "Sideband sup. (dB)", 0, 120, 60},
    {7, 21, "FrequencyOffsetHz", "frequencyOffsetHz", "Freq error (Hz)", -10000, 10000, 0},
    {8, 22, "MainsHumDb", "mainsHumDb", "Hum level (dB)", 0, 120, 120},
    {9, 23, "MainsHumHz", "mainsHumHz", "Hum freq (Hz)", 0, 400, 0},
    {10, 24, "AmModulationIndex", "amModulationIndex", "AM index", 0, 1.2f, 0.85f},
    {11, 25, "PaSupplySagDb", "paSupplySagDb", "PA sag (dB)", 0, 30, 0},
    {12, 26, "TxNoiseFloorDb", "txNoiseFloorDb", "TX noise (dB)", 0, 160, 120},
    {13, 27, "OscillatorPhaseNoiseDb", "oscillatorPhaseNoiseDb", "Phase noise (dB)", 0, 160, 120},
    {14, 28, "CwKeyRiseMs", "cwKeyRiseMs", "CW rise (ms)", 0, 50, 5},
}};

}  // namespace

std::span<const KnobInfo> Knobs() { return kKnobs; }

const KnobInfo* FindKnob(std::string_view key) {
  for (const KnobInfo& k : kKnobs)
    if (k.key == key) return &k;
  return nullptr;
}

KnobValues DefaultKnobValues() {
  KnobValues v{};
  for (const KnobInfo& k : kKnobs) v[k.index] = k.default_value;
  return v;
}

}  // namespace tarvo
