// The desktop window never shows a home page: it goes straight on to the application page.
location.replace("/app");
