-- One package, three extensions: an audio add-on, an action and a theme.
tarvo.addon{
  name = "Soft Clip Example",
  description = "Rounds off peaks with a tanh curve.",
  controls = {
    tarvo.controls.slider("drive", {label = "Drive", min = 1, max = 4, step = 0.05, default = 1.5}),
  },
  process = function(audio, ctx)
    local drive = ctx:controls().drive
    local norm = math.tanh(drive)
    audio:map(function(sample)
      return math.tanh(sample * drive) / norm
    end)
  end,
}

tarvo.action{
  name = "Example Status Action",
  description = "Shows that the package's action ran.",
  run = function(app)
    app:status("Multi-type package action ran")
  end,
}

tarvo.theme{
  name = "Slate Example",
  description = "A calm slate-grey theme.",
  colors = {
    background = "#1b1f24",
    surface = "#23292f",
    surface_alt = "#2c333b",
    foreground = "#e6e9ed",
    muted = "#9aa4ae",
    accent = "#7aa2c8",
    selection = "#34506b",
    border = "#3b444e",
    success = "#6cc08b",
    warning = "#e5b94e",
    danger = "#e0645c",
    meter = "#7aa2c8",
  },
}
