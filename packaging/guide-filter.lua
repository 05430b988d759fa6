-- Shapes the guide's page for narrow screens and print (the template's CSS
-- styles what this marks):
--  * a short piece of inline code (a command, an option such as --check) is
--    marked "short" and kept on one line, so that it never breaks at a
--    hyphen or a space; longer ones wrap, keeping their spaces;
--  * each table sits in a box of its own that scrolls sideways, so that a
--    wide table never makes the page wider than a phone's screen;
--  * a PNG picture that has a twice-as-large version beside it (panel.png,
--    panel@2x.png) offers that to high-DPI screens, inside the page as the
--    picture itself is (pandoc puts only the src into the page).

local SHORT = 24

function Code(code)
  if utf8.len(code.text) <= SHORT then
    code.classes:insert("short")
  end
  return code
end

function Table(table)
  return pandoc.Div({table}, pandoc.Attr("", {"table-box"}))
end

local function read(name)
  for _, folder in ipairs(PANDOC_STATE.resource_path) do
    local file = io.open(pandoc.path.join({folder, name}), "rb")
    if file then
      local data = file:read("a")
      file:close()
      return data
    end
  end
end

-- A <picture> whose source only a screen of 1.5 device pixels per pixel or
-- more takes: a srcset on the <img> itself lets a browser take the large one
-- anywhere (Chromium does, for a picture already in the page).
function Image(image)
  local twice, found = image.src:gsub("%.png$", "@2x.png")
  local data = found == 1 and read(twice)
  if not data then
    return image
  end
  local text = pandoc.pipe("base64", {"-w", "0"}, data)
  return {
    pandoc.RawInline("html", '<picture><source media="(min-resolution: 1.5dppx)" srcset="data:image/png;base64,'
      .. text .. ' 2x">'),
    image,
    pandoc.RawInline("html", "</picture>"),
  }
end
