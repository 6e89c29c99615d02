-- AM: the carrier plus the audio scaled by the modulation depth.
tarvo.modulation{
  name = "AM",
  description = "Amplitude modulation with an adjustable depth and an optional full carrier.",
  bandwidth = 6000,
  controls = {
    tarvo.controls.slider("depth", {label = "Depth", precision = 2, min = 0.0, max = 1.0, step = 0.01, default = 0.85}),
    tarvo.controls.toggle("carrier", {label = "Full carrier", default = true}),
  },
  process = function(ctx)
    local controls = ctx:controls()
    local carrier = controls.carrier and 1 or 0
    local depth = controls.depth
    ctx:map(function(sample)
      return carrier + depth * sample
    end)
  end,
}
