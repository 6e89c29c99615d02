-- Public module "level": decibel conversion and a clamped gain.
local clamp = require("internal.clamp")

local level = {}

function level.fromDb(db)
  return 10 ^ (db / 20)
end

function level.apply(sample, gain)
  return clamp(sample * gain, -1, 1)
end

return level
