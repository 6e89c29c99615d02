-- Narrow FM: a phase accumulator driven by the (optionally pre-emphasised)
-- audio; the state lives between blocks.
local TWO_PI = 2 * math.pi
local phase = 0
local previous = 0

tarvo.modulation{
  name = "NFM (Lua)",
  description = "Narrow-band FM with adjustable deviation and pre-emphasis.",
  bandwidth = 12000,
  controls = {
    tarvo.controls.slider("deviation", {label = "Deviation", unit = "Hz", min = 500, max = 5000, step = 100, default = 2500}),
    tarvo.controls.toggle("preemph", {label = "Pre-emphasis", default = true}),
  },
  start = function(ctx)
    phase = 0
    previous = 0
  end,
  process = function(ctx)
    local controls = ctx:controls()
    local step = TWO_PI * controls.deviation / ctx:sampleRate()
    local preemph = controls.preemph
    ctx:map(function(sample)
      local a = sample
      if preemph then
        a = sample - 0.9 * previous
      end
      previous = sample
      phase = phase + step * a
      if phase > TWO_PI then
        phase = phase - TWO_PI
      elseif phase < -TWO_PI then
        phase = phase + TWO_PI
      end
      return math.cos(phase), math.sin(phase)
    end)
  end,
}
