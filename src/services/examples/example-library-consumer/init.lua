-- Uses the public "level" module of the example.shared-math package.
local level = require("example.shared-math:level")

tarvo.addon{
  name = "Library Gain Example",
  description = "A gain stage built on another package's module.",
  controls = {
    tarvo.controls.slider("gain_db", {label = "Gain", unit = "dB", min = -18, max = 18, step = 0.5, default = 0}),
  },
  process = function(audio, ctx)
    local gain = level.fromDb(ctx:controls().gain_db)
    audio:map(function(sample)
      return level.apply(sample, gain)
    end)
  end,
}
