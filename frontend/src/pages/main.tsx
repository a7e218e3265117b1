import { render } from "preact";

function App() {
  return <main>Doskel</main>;
}

render(<App />, document.getElementById("root")!);
