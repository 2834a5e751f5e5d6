// Applies the stored theme before the first paint, so a dark page never flashes light. Kept as a file
// rather than an inline script so the pages' content policy needs no script hashes for it.
(function () {
  var theme = 'system';
  try {
    var stored = localStorage.getItem('theme');
    if (stored === 'light' || stored === 'dark') theme = stored;
  } catch (e) {
    // Storage refused: the system appearance applies.
  }
  if (theme === 'system') {
    theme = window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  }
  var root = document.documentElement;
  root.classList.add(theme);
  root.style.colorScheme = theme;
  if (window.__NUBO__ && window.__NUBO__.isDesktop) root.classList.add('desktop-shell');
})();
