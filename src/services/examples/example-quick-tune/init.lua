-- Quick Tune: puts frequency, power and modulation into the transmit form.
tarvo.action{
  name = "Quick Tune",
  description = "Sets the frequency, power and modulation of the transmit form in one go.",
  controls = {
    tarvo.controls.text("frequency", {label = "Frequency (Hz)", default = "7100000"}),
    tarvo.controls.slider("power", {label = "Power", unit = "W", min = 1, max = 1000, default = 100}),
    tarvo.controls.choice("modulation", {
      label = "Modulation",
      options = {"USB", "LSB", "AM_DSB_FC", "NFM", "CW"},
      default = "USB",
    }),
  },
  run = function(app)
    local controls = app:controls()
    app:apply({
      ["rf.frequencyHz"] = controls.frequency,
      ["rf.powerWatts"] = controls.power,
      ["rf.modulation"] = controls.modulation,
    })
    app:status("Quick Tune applied")
  end,
}
