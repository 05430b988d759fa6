-- Shapes the guide's page for narrow screens and print (the template's CSS
-- styles what this marks):
--  * a short piece of inline code (a command, an option such as --check) is
--    marked "short" and kept on one line, so that it never breaks at a
--    hyphen or a space; a longer one ("long") wraps only at its spaces and
--    after the backslashes and slashes of a path, keeping its spaces, so
--    that no word of it breaks at a hyphen ("pellumo-" | "bench");
--  * each table sits in a box of its own that scrolls sideways, so that a
--    wide table never makes the page wider than a phone's screen; a table of
--    three columns or more is marked "stack", and each of its cells carries
--    its column's name (data-label), so that a narrow screen shows each row
--    as a block of labelled lines, with no column off screen;
--  * in print a short table (at most SHORT_ROWS rows and SHORT_TEXT
--    characters) is marked "short-table" and kept on one page, and the
--    paragraph that leads into a table is marked "intro" and kept with it;
--  * in print a code block of more than LONG_BLOCK lines may break across
--    pages: kept whole, one that is taller than what is left of a page moves
--    to the next and leaves the rest of the page blank;
--  * a PNG picture that has a twice-as-large version beside it (panel.png,
--    panel@2x.png) offers that to high-DPI screens, inside the page as the
--    picture itself is (pandoc puts only the src into the page).

local SHORT = 24
local SHORT_ROWS = 12
local SHORT_TEXT = 1300
local LONG_BLOCK = 30

local function escape(text)
  return (text:gsub("&", "&amp;"):gsub("<", "&lt;"):gsub(">", "&gt;"):gsub('"', "&quot;"))
end

-- A long piece of code as HTML: each word (a run without spaces) in a span
-- that does not wrap, a break allowed after each \ or / of a path.
local function long_code(text)
  local html = {'<code class="long">'}
  for spaces, word in text:gmatch("(%s*)(%S*)") do
    html[#html + 1] = escape(spaces)
    if word ~= "" then
      html[#html + 1] = '<span class="word">' .. escape(word):gsub("([\\/])", "%1<wbr>") .. "</span>"
    end
  end
  html[#html + 1] = "</code>"
  return pandoc.RawInline("html", table.concat(html))
end

function Code(code)
  if utf8.len(code.text) <= SHORT then
    code.classes:insert("short")
    return code
  end
  return long_code(code.text)
end

function CodeBlock(block)
  local _, newlines = block.text:gsub("\n", "")
  if newlines + 1 > LONG_BLOCK then
    block.classes:insert("long-block")
  end
  return block
end

function Table(t)
  local classes = {"table-box"}
  local rows, heads = #t.head.rows, {}
  for _, row in ipairs(t.head.rows) do
    for i, cell in ipairs(row.cells) do
      heads[i] = pandoc.utils.stringify(cell.contents)
    end
  end
  for _, body in ipairs(t.bodies) do
    for _, row in ipairs(body.body) do
      rows = rows + 1
      for i, cell in ipairs(row.cells) do
        cell.attr = pandoc.Attr("", {}, {{"data-label", heads[i] or ""}})
      end
    end
  end
  if #t.colspecs >= 3 then
    classes[#classes + 1] = "stack"
  end
  if rows <= SHORT_ROWS and utf8.len(pandoc.utils.stringify(t)) <= SHORT_TEXT then
    classes[#classes + 1] = "short-table"
  end
  return pandoc.Div({t}, pandoc.Attr("", classes))
end

-- The paragraph just before a table leads into it ("Typical values:").
function Blocks(blocks)
  for i = 1, #blocks - 1 do
    local next = blocks[i + 1]
    if blocks[i].t == "Para" and next.t == "Div" and next.classes:includes("table-box") then
      blocks[i] = pandoc.Div({blocks[i]}, pandoc.Attr("", {"intro"}))
    end
  end
  return blocks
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
-- anywhere (Chromium does, for a picture already in the page). Not on
-- paper: Chromium printing the large one ends the page with a blank sheet.
function Image(image)
  local twice, found = image.src:gsub("%.png$", "@2x.png")
  local data = found == 1 and read(twice)
  if not data then
    return image
  end
  local text = pandoc.pipe("base64", {"-w", "0"}, data)
  return {
    pandoc.RawInline("html", '<picture><source media="screen and (min-resolution: 1.5dppx)" srcset="data:image/png;base64,'
      .. text .. ' 2x">'),
    image,
    pandoc.RawInline("html", "</picture>"),
  }
end
