-- AGC: follows the signal's level and steers a gain toward the target,
-- then limits the output to the ceiling.
local RESPONSES = {
  fast = {attack = 3, release = 250},
  balanced = {attack = 10, release = 600},
  gentle = {attack = 30, release = 1200},
}

local envelope = 0.00001
local gain = 1

local function coefficient(ms, rate)
  return math.exp(-1 / (ms * 0.001 * rate))
end

tarvo.addon{
  name = "AGC",
  description = "Automatic gain control with a selectable response.",
  controls = {
    tarvo.controls.slider("target_db", {label = "Target level", unit = "dBFS", precision = 1, min = -30, max = -6, step = 0.5, default = -14}),
    tarvo.controls.slider("max_gain_db", {label = "Maximum boost", unit = "dB", precision = 1, min = 0, max = 30, step = 0.5, default = 18}),
    tarvo.controls.slider("ceiling_db", {label = "Output ceiling", unit = "dBFS", precision = 1, min = -12, max = 0, step = 0.5, default = -1}),
    tarvo.controls.choice("response", {
      label = "Response",
      options = {{value = "fast", label = "Fast"}, {value = "balanced", label = "Balanced"}, {value = "gentle", label = "Gentle"}},
      default = "balanced",
    }),
  },
  start = function(ctx)
    envelope = 0.00001
    gain = 1
  end,
  process = function(audio, ctx)
    local controls = ctx:controls()
    local response = RESPONSES[controls.response] or RESPONSES.balanced
    local rate = audio:sampleRate()
    local attack = coefficient(response.attack, rate)
    local release = coefficient(response.release, rate)
    local target = tarvo.dsp.db(controls.target_db)
    local max_gain = tarvo.dsp.db(controls.max_gain_db)
    local ceiling = tarvo.dsp.db(controls.ceiling_db)
    audio:map(function(sample)
      local magnitude = math.abs(sample)
      local k = magnitude > envelope and attack or release
      envelope = k * envelope + (1 - k) * magnitude
      local wanted = tarvo.dsp.clamp(target / math.max(envelope, 0.00001), 0, max_gain)
      local g = wanted < gain and attack or release
      gain = g * gain + (1 - g) * wanted
      return sample * gain
    end)
    audio:limit(ceiling)
  end,
}
