// The built-in backends, for MakeWaveOutBackend.
#pragma once

#include <memory>
#include <string>

#include "platform/sound/backend.h"

namespace tamsk {

std::unique_ptr<WaveOutBackend> MakeNullBackend();
std::unique_ptr<WaveOutBackend> MakeWavBackend(const std::string& path);
std::unique_ptr<WaveOutBackend> MakeAlsaBackend(const std::string& pcmName);

}  // namespace tamsk
