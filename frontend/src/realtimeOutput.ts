// The Canvas Output page: a transparent surface that the Canvas Output features draw on.
const root = document.getElementById('root');
if (root) root.dataset.ready = 'true';
