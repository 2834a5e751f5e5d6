// The stand-in interface still marks itself as running in the shell, as the real one does.
document.documentElement.classList.toggle("desktop-shell", Boolean(window.__NUBO__ && window.__NUBO__.isDesktop));
