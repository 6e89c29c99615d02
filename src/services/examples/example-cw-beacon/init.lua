-- CW beacon: keys a tone with the Morse code of the message, then waits
-- seven dits and starts again. Generates its own signal (no input).
local MORSE = {
  A = ".-", B = "-...", C = "-.-.", D = "-..", E = ".", F = "..-.", G = "--.",
  H = "....", I = "..", J = ".---", K = "-.-", L = ".-..", M = "--", N = "-.",
  O = "---", P = ".--.", Q = "--.-", R = ".-.", S = "...", T = "-", U = "..-",
  V = "...-", W = ".--", X = "-..-", Y = "-.--", Z = "--..",
  ["0"] = "-----", ["1"] = ".----", ["2"] = "..---", ["3"] = "...--", ["4"] = "....-",
  ["5"] = ".....", ["6"] = "-....", ["7"] = "--...", ["8"] = "---..", ["9"] = "----.",
  ["/"] = "-..-.", ["?"] = "..--..", [","] = "--..--", ["."] = ".-.-.-", ["="] = "-...-",
}

-- The message as on/off segments measured in dits.
local function keying(message)
  local segments, total = {}, 0
  local function add(on, dits)
    segments[#segments + 1] = {on = on, dits = dits}
    total = total + dits
  end
  for ch in string.upper(message):gmatch(".") do
    if ch == " " then
      add(false, 7)
    else
      local code = MORSE[ch]
      if code then
        for element in code:gmatch(".") do
          add(true, element == "-" and 3 or 1)
          add(false, 1)
        end
        add(false, 2)
      end
    end
  end
  add(false, 7)
  return segments, total
end

local function keyed(segments, total, dit_index)
  local position = dit_index % total
  for _, segment in ipairs(segments) do
    if position < segment.dits then
      return segment.on
    end
    position = position - segment.dits
  end
  return false
end

local cached_message, segments, total = nil, nil, 0
local envelope = 0

tarvo.modulation{
  name = "CW Beacon (Lua)",
  description = "Sends a text message in Morse code, over and over.",
  bandwidth = 200,
  input = "none",
  controls = {
    tarvo.controls.text("message", {label = "Message", default = "CQ CQ DE QQ0QQ"}),
    tarvo.controls.slider("wpm", {label = "Speed", unit = "WPM", min = 5, max = 40, default = 18}),
    tarvo.controls.slider("tone", {label = "Pitch", unit = "Hz", min = 300, max = 1200, step = 10, default = 700}),
    tarvo.controls.choice("edge", {
      label = "Keying",
      options = {{value = "soft", label = "Soft edges"}, {value = "hard", label = "Hard edges"}},
      default = "soft",
    }),
  },
  start = function(ctx)
    envelope = 0
    cached_message = nil
  end,
  process = function(ctx)
    local controls = ctx:controls()
    if controls.message ~= cached_message then
      cached_message = controls.message
      segments, total = keying(cached_message)
    end
    local dit = 1.2 / math.max(1, controls.wpm)
    local tone = controls.tone
    local soft = controls.edge ~= "hard"
    local follow = 1 - math.exp(-1 / (0.005 * ctx:sampleRate()))
    local started = ctx:sessionTime()
    ctx:generate(function(_, time)
      local target = keyed(segments, total, math.floor(time / dit)) and 1 or 0
      if soft then
        envelope = envelope + follow * (target - envelope)
      else
        envelope = target
      end
      local angle = 2 * math.pi * tone * (time - started)
      return envelope * math.cos(angle), envelope * math.sin(angle)
    end)
  end,
}
