import { render } from "preact";
import { AppFlow } from "./ui/AppFlow";
import "./ui/styles/app.css";

render(<AppFlow />, document.getElementById("root")!);
