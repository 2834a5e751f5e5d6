#!/usr/bin/env bash
# Registers the desktop app for the current user: a .desktop entry for build/bin/nubo that handles
# nubo:// links (x-scheme-handler/nubo), so the browser's sign-in hand-off reaches the app.
set -euo pipefail
cd "$(dirname "$0")/.."
app="$(pwd)/build/bin/nubo"
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
config="${XDG_CONFIG_HOME:-$HOME/.config}"
mkdir -p "$applications" "$config"

# Exec values quote \ " ` $ inside double quotes.
quoted=$(printf '%s' "$app" | sed -e 's/[\\"`$]/\\\\&/g')
cat > "$applications/nubo.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=nubo
Comment=Keyboard-first task outliner
Exec="$quoted" %u
Terminal=false
Categories=Office;ProjectManagement;
MimeType=x-scheme-handler/nubo;
ENTRY

if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default nubo.desktop x-scheme-handler/nubo
else
  # What xdg-mime would write: the handler in the user's mimeapps.list, replacing an older one.
  list="$config/mimeapps.list"
  touch "$list"
  sed -i '/^x-scheme-handler\/nubo=/d' "$list"
  if grep -q '^\[Default Applications\]' "$list"; then
    sed -i '/^\[Default Applications\]/a x-scheme-handler/nubo=nubo.desktop' "$list"
  else
    printf '[Default Applications]\nx-scheme-handler/nubo=nubo.desktop\n' >> "$list"
  fi
fi
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$applications" || true
fi
