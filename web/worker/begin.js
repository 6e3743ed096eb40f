// The whole worker script (the module and its host) is this one function, so
// the page can hand its source to a worker made from a Blob URL: a page opened
// from disk may not start a worker from a file.
function vurirWorkerMain() {
