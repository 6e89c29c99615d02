-- Image raster: scans a picture row by row and sends each pixel's
-- brightness as a tone between 500 and 2000 Hz, then finishes.
local picture = nil
local total_samples = 0
local sent = 0
local phase = 0

tarvo.modulation{
  name = "Image Raster Demo (Lua)",
  description = "Scans a picture into tones, one pixel after another.",
  bandwidth = 2500,
  output = {type = "audio", modulation = "USB"},
  inputs = {
    tarvo.inputs.image("picture", {label = "Picture", required = true, accept = {"png", "jpg", "jpeg", "gif", "bmp"}}),
  },
  controls = {
    tarvo.controls.slider("seconds", {label = "Scan time", unit = "s", min = 1, max = 30, default = 8}),
  },
  start = function(ctx)
    picture = ctx:inputs().picture:resize(160, 120)
    total_samples = math.floor(ctx:controls().seconds * ctx:sampleRate())
    sent = 0
    phase = 0
  end,
  process = function(ctx)
    local width, height = picture:width(), picture:height()
    local pixels = width * height
    local rate = ctx:sampleRate()
    ctx:generate(function()
      if sent >= total_samples then
        return 0, 0
      end
      local index = math.min(pixels - 1, math.floor(sent * pixels / total_samples))
      local x, y = index % width, math.floor(index / width)
      local hz = 500 + 1500 * picture:luma(x, y)
      phase = (phase + 2 * math.pi * hz / rate) % (2 * math.pi)
      sent = sent + 1
      return math.sin(phase), 0
    end)
    if sent >= total_samples then
      ctx:finish()
    end
  end,
}
