-- Midnight: a dark theme with a cyan accent.
tarvo.theme{
  name = "Midnight",
  description = "Deep blue-grey surfaces with a cyan accent.",
  colors = {
    background = "#10161f",
    surface = "#17212d",
    surface_alt = "#202c3a",
    foreground = "#e8f0fa",
    muted = "#91a0b3",
    accent = "#4ac8ff",
    selection = "#24506a",
    border = "#34475b",
    success = "#58d68d",
    warning = "#f2c33c",
    danger = "#ff665c",
    meter = "#4ac8ff",
  },
  font = {family = "SansSerif", size = 13},
  ui = {
    ["Table.gridColor"] = "#34475b",
    ["ToolTip.background"] = "#202c3a",
    ["ToolTip.foreground"] = "#e8f0fa",
    ["ScrollBar.thumb"] = "#34475b",
    ["TabbedPane.selected"] = "#24506a",
  },
}
