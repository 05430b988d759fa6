-- Shapes the guide's page for narrow screens and print (the template's CSS
-- styles what this marks):
--  * a short piece of inline code (a command, an option such as --check) is
--    marked "short" and kept on one line, so that it never breaks at a
--    hyphen or a space; longer ones wrap, keeping their spaces;
--  * each table sits in a box of its own that scrolls sideways, so that a
--    wide table never makes the page wider than a phone's screen.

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
